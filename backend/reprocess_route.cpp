#include <algorithm>
#include <cctype>

#include "backend/backend_log.h"
#include "backend/json_answer.h"
#include "backend/kept_original_conversion.h"
#include "backend/routes.h"
#include "engine/common/session_timestamp.h"

namespace quillora::backend {

namespace {

// A reprocess request is one small JSON object; a longer body cannot be one worth reading.
constexpr std::size_t MAX_REPROCESS_BODY = 64 * 1024;

bool is_json_content_type(std::string type) {
    type = type.substr(0, type.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

// The "ts" text of a JSON object body; "" for anything else (no body, not JSON, not an object, no
// text under "ts").
std::string requested_ts(const httplib::Request& req, const httplib::ContentReader& content) {
    std::string body;
    bool fits = true;
    content([&](const char* data, std::size_t size) {
        fits = fits && body.size() + size <= MAX_REPROCESS_BODY;
        if (fits) body.append(data, size);
        return true;
    });
    if (!fits || !is_json_content_type(req.get_header_value("Content-Type"))) return "";
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return "";
    const auto ts = json.find("ts");
    return ts != json.end() && ts->is_string() ? ts->get<std::string>() : "";
}

bool is_usable_ts(const std::string& ts) {
    // The timestamp comes from outside and names a file: nothing that can leave the folder.
    return common::is_safe_session_timestamp(ts) && ts.find("..") == std::string::npos;
}

}  // namespace

void reprocess(Backend& backend, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& content) {
    const std::string ts = requested_ts(req, content);
    if (!is_usable_ts(ts)) return answer_error(res, 404, "Registrazione non trovata");
    // A recording whose upload could not be converted is converted again first.
    try {
        if (!ensure_session_wav(backend.RECORDINGS_DIR, ts)) return answer_error(res, 404, "Registrazione non trovata");
    } catch (const std::exception& e) {
        backend_log.error("reprocess failed: %s", e.what());
        return answer_error(res, 500, e.what());
    }

    const auto on_generate_recap = backend.on_generate_recap.get();
    if (!on_generate_recap) return answer_error(res, 503, "Apri l'app Quillora per generare il recap");

    const auto before = backend.status.find(ts);
    if (const auto refusal = (*on_generate_recap)(ts)) return answer_error(res, 409, *refusal);

    // The run may already have pushed its own state for ts ("transcribing", or "error" at once):
    // ours must never replace it.
    backend.status.set_status_if_unchanged(ts, before, "transcribing");
    answer_json(res, 200, to_json(*backend.status.find(ts)));
}

}  // namespace quillora::backend
