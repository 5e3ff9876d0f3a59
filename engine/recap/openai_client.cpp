/*
 * Sends requests to the OpenAI API and repeats those that may succeed later. The public operations
 * only describe a request as a Call; send adds the address, key and time limits, runs the retry
 * loop, and either returns parsed JSON or throws OpenAIError. Error texts built from transport
 * failures or service answers are masked first, since they could quote the key. The free functions
 * at the end build a client from the current key and the environment.
 */
#include "engine/recap/openai_client.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "engine/common/http_client.h"
#include "engine/common/secret_mask.h"
#include "engine/recap/openai_key.h"
#include "engine/common/text.h"

namespace quillora::recap {

// What differs between operations. A call fills json_body or form, or neither for a plain GET.
struct OpenAIClient::Call {
    std::string method;
    std::string path;
    std::optional<std::string> json_body;
    std::vector<common::MultipartField> form;
};

namespace {

constexpr size_t MAX_QUOTED_BODY = 500;

// Other refusals, such as 401 for a bad key, would come back the same, so they are not repeated.
bool is_retryable_status(long status) {
    return status == 408 || status == 409 || status == 429 || status >= 500;
}

// The service's own words for a refusal: error.message of its JSON answer, else the start of the body.
std::string service_message(const std::string& body) {
    // Parsing without exceptions gives a discarded value for bad JSON; that is not an object, so
    // an HTML error page falls through to the plain-text branch.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error")) {
        const auto& error = parsed["error"];
        if (error.is_object() && error.contains("message") && error["message"].is_string())
            return error["message"].get<std::string>();
        if (error.is_string()) return error.get<std::string>();
    }
    std::string text = common::trim(body);
    // The limit counts bytes: a 600-byte body is quoted as its first 500 followed by "...".
    if (text.size() > MAX_QUOTED_BODY) text = text.substr(0, MAX_QUOTED_BODY) + "...";
    return text.empty() ? "(no message)" : text;
}

// Paths in this client start with "/", so a base ending in "v1/" would otherwise yield
// "v1//models".
std::string trim_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// retry counts from 0. With the default options the waits before the random factor are 500, 1000,
// 2000, 4000 and then 8000 ms; the first real wait lies between 375 and 500 ms. Capping the
// exponent at 20 keeps the shift within int.
std::chrono::milliseconds backoff_before_retry(const OpenAIClientOptions& options, int retry) {
    double wait = static_cast<double>(options.initial_backoff.count()) * double(1 << std::min(retry, 20));
    wait = std::min(wait, static_cast<double>(options.max_backoff.count()));
    // One generator per thread, because a shared one would need a lock.
    thread_local std::mt19937 random{std::random_device{}()};
    wait *= std::uniform_real_distribution<double>(0.75, 1.0)(random);  // spread clients that failed together
    return std::chrono::milliseconds(static_cast<long long>(wait));
}

}  // namespace

OpenAIClient::OpenAIClient(std::string api_key, std::string base_url, OpenAIClientOptions options)
    : api_key_(std::move(api_key)), base_url_(trim_trailing_slashes(std::move(base_url))), options_(options) {}

// Ends only by returning or throwing. The request is built once and reused unchanged by each
// attempt.
nlohmann::json OpenAIClient::send(const Call& call) const {
    common::HttpRequest request;
    request.method = call.method;
    request.url = base_url_ + call.path;
    request.headers = {"Authorization: Bearer " + api_key_, "Accept: application/json"};
    if (call.json_body) {
        request.headers.push_back("Content-Type: application/json");
        request.body = call.json_body;
    }
    request.multipart = call.form;
    request.connect_timeout = options_.connect_timeout;
    request.total_timeout = options_.answer_timeout;

    for (int attempt = 0;; ++attempt) {
        // With max_retries 2, attempts 0 and 1 may be followed by another and attempt 2 is the
        // last, three in all.
        const bool last = attempt >= options_.max_retries;
        common::HttpResponse response;
        try {
            response = common::send_http_request(request);
        } catch (const common::HttpTransportError& e) {
            if (last) {
                std::string what = e.timed_out() ? "Request timed out." : "Connection error.";
                throw OpenAIError(0, common::mask_secret(what + " " + e.what(), api_key_));
            }
            std::this_thread::sleep_for(backoff_before_retry(options_, attempt));
            continue;
        }
        if (response.status >= 200 && response.status < 300) {
            auto answer = nlohmann::json::parse(response.body, nullptr, false);
            // A success status with an unreadable body is final: it is not repeated, and the error
            // carries the 2xx status.
            if (answer.is_discarded())
                throw OpenAIError(static_cast<int>(response.status), "The service's answer is not valid JSON.");
            return answer;
        }
        // A status not worth repeating fails on the first attempt, without any wait.
        if (last || !is_retryable_status(response.status)) {
            std::string what = "Error code: " + std::to_string(response.status) + " - " + service_message(response.body);
            throw OpenAIError(static_cast<int>(response.status), common::mask_secret(what, api_key_));
        }
        std::this_thread::sleep_for(backoff_before_retry(options_, attempt));
    }
}

nlohmann::json OpenAIClient::create_transcription(const TranscriptionRequest& request) const {
    Call call{"POST", "/audio/transcriptions", std::nullopt, {}};
    call.form.push_back({"model", request.model, std::nullopt, "", ""});
    // The audio part names a file on disk instead of carrying a value; only the bare file name is
    // announced, not the local folder.
    call.form.push_back({"file", "", request.file, request.file.filename().string(), "audio/wav"});
    call.form.push_back({"response_format", request.response_format, std::nullopt, "", ""});
    call.form.push_back({"language", request.language, std::nullopt, "", ""});
    if (!request.prompt.empty()) call.form.push_back({"prompt", request.prompt, std::nullopt, "", ""});
    return send(call);
}

nlohmann::json OpenAIClient::create_chat_completion(const nlohmann::ordered_json& request) const {
    // Invalid UTF-8 in the request is replaced by U+FFFD; the default handler would throw a JSON
    // exception, which is not an OpenAIError.
    return send({"POST", "/chat/completions", request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}});
}

nlohmann::json OpenAIClient::list_models() const { return send({"GET", "/models", std::nullopt, {}}); }

std::string openai_base_url_from_environment() {
    const char* value = std::getenv("OPENAI_BASE_URL");
    std::string url = value ? common::trim(value) : "";
    return url.empty() ? DEFAULT_OPENAI_BASE_URL : url;
}

std::shared_ptr<OpenAIClient> openai_client() {
    const std::string key = current_openai_api_key();
    if (key.empty()) return nullptr;
    // The client keeps its own copy of the key, so a key saved later takes effect only in clients
    // made afterwards.
    return std::make_shared<OpenAIClient>(key, openai_base_url_from_environment());
}

}  // namespace quillora::recap
