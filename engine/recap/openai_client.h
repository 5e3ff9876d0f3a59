#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quillora::recap {

inline constexpr const char* DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";

// Time limits and the retry policy of every request of one client.
struct OpenAIClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds answer_timeout{600000};
    int max_retries = 2;                              // further attempts after the first
    std::chrono::milliseconds initial_backoff{500};  // doubled at each retry, up to max_backoff
    std::chrono::milliseconds max_backoff{8000};
};

// A request the service refused or did not answer. The text carries the service's status and
// message; it never holds the API key. status() is 0 when no answer came.
class OpenAIError : public std::runtime_error {
public:
    OpenAIError(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One audio transcription upload; fields go out in this order, prompt only when not empty.
struct TranscriptionRequest {
    std::string model;
    std::filesystem::path file;
    std::string response_format;
    std::string language;
    std::string prompt;
};

// The three operations of the OpenAI API the system uses. Each throws OpenAIError on any failure,
// after repeating a request that failed in transport or with 408, 409, 429 or 5xx.
class OpenAIClient {
public:
    OpenAIClient(std::string api_key, std::string base_url, OpenAIClientOptions options = {});

    nlohmann::json create_transcription(const TranscriptionRequest& request) const;
    nlohmann::json create_chat_completion(const nlohmann::ordered_json& request) const;
    nlohmann::json list_models() const;

    const std::string& api_key() const { return api_key_; }
    const std::string& base_url() const { return base_url_; }

private:
    struct Call;
    nlohmann::json send(const Call& call) const;

    std::string api_key_;
    std::string base_url_;
    OpenAIClientOptions options_;
};

// $OPENAI_BASE_URL when set and not blank, else the service's own address.
std::string openai_base_url_from_environment();

// A client for current_openai_api_key() (the key saved in this process, else OPENAI_API_KEY of the
// environment), or nothing when there is no key. Makes no request.
std::shared_ptr<OpenAIClient> openai_client();

}  // namespace quillora::recap
