#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora::fakes {

// One segment of a scripted verbose_json transcription answer; the figures default to confident speech.
struct FakeSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    double no_speech_prob = 0.01;
    double avg_logprob = -0.2;
    double compression_ratio = 1.3;
};

// What the fake answers to one request: a status and a body, after a delay (a long one is a hang;
// stopping the server cuts it short).
struct FakeAnswer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};

    static FakeAnswer transcription(const std::vector<FakeSegment>& segments);
    static FakeAnswer chat(const std::string& content);
    static FakeAnswer error(int status, const std::string& message);
    static FakeAnswer malformed();
    static FakeAnswer hang();
};

// One transcription upload as the fake received it.
struct ReceivedUpload {
    std::vector<std::string> field_names;       // in the order they arrived
    std::map<std::string, std::string> fields;  // text fields
    std::string filename;
    size_t file_bytes = 0;
    int sample_rate = 0;
    int channels = 0;
    int bits = 0;
    size_t frames = 0;
    double duration() const { return sample_rate ? double(frames) / sample_rate : 0.0; }
};

// A small OpenAI-compatible service on 127.0.0.1 (free port): audio transcriptions, chat completions
// and the model list. It checks what the real one checks (Bearer key, multipart fields, a 16 kHz mono
// 16-bit WAV of at most 25 MB, known models) and answers from a script: queued one-shot answers
// first, then the handler of the endpoint (by default, one segment per upload and a short recap).
class FakeOpenAIServer {
public:
    using TranscriptionHandler = std::function<FakeAnswer(const ReceivedUpload&)>;
    using ChatHandler = std::function<FakeAnswer(const nlohmann::json& request)>;

    explicit FakeOpenAIServer(std::string api_key = "sk-test-key-0123456789", int port = 0);
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>/v1"
    int port() const { return port_; }
    const std::string& api_key() const { return api_key_; }

    void on_transcription(TranscriptionHandler handler);
    void on_chat(ChatHandler handler);
    void queue_transcription(FakeAnswer answer);
    void queue_chat(FakeAnswer answer);
    void queue_models(FakeAnswer answer);

    std::vector<ReceivedUpload> uploads() const;      // every transcription request that passed the checks
    std::vector<nlohmann::json> chat_requests() const;
    int requests() const;                             // every request, refused ones included

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string api_key_;
    int port_ = 0;
    std::thread listener_;
};

// The default answer of the fake to an upload: one confident segment over its whole duration.
FakeAnswer default_transcription_answer(const ReceivedUpload& upload);

}  // namespace quillora::fakes
