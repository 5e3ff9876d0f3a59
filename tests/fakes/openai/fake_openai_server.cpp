#include "tests/fakes/openai/fake_openai_server.h"

#include <cstring>

#include <httplib.h>

#include "engine/foundation/threads.h"
#include "engine/recap/gpt_models.h"

namespace quillora::fakes {

namespace {

using nlohmann::json;

// Equals 26214400, the number written out in the refusal in check_upload; the two must change
// together. It applies to the file part alone, not to the whole request body.
constexpr size_t MAX_UPLOAD_BYTES = 25 * 1024 * 1024;
// Only this much of a file is kept, so parse_wav finds the fmt and data chunks only if their
// headers lie within the first 4096 bytes.
constexpr size_t KEPT_HEADER_BYTES = 4096;

json error_json(const std::string& message, const std::string& type, const std::string& code = "") {
    // The param and code keys are present even without a value, as JSON null; an empty code
    // argument leaves code null.
    json error = {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}};
    if (!code.empty()) error["code"] = code;
    return json{{"error", error}};
}

FakeAnswer refuse(int status, const std::string& message, const std::string& code = "") {
    return {status, error_json(message, "invalid_request_error", code).dump(), {}};
}

// Keeps the first three and last four characters, so sk-test-key-0123456789 becomes sk-***6789.
// Keys under eight characters are hidden completely.
std::string masked(const std::string& key) {
    if (key.size() < 8) return "***";
    return key.substr(0, 3) + "***" + key.substr(key.size() - 4);
}

// The caller must make sure that four bytes follow at. The cast to uint8_t comes first because
// char may be signed, and a byte of 0x80 or more would otherwise spread its sign over the higher
// bits. Bytes 80 3E 00 00 give 16000.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// Reads the RIFF header of the upload's first bytes; false when it is no WAV.
bool parse_wav(const std::string& head, size_t total, ReceivedUpload& upload) {
    // The 12 bytes are the RIFF tag, a size that is not used, and the WAVE tag.
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return false;
    size_t at = 12;
    int format = 0;
    // Goes from chunk to chunk; eight bytes are needed for the id and size of the next one. The
    // fmt chunk must come before data, since the frame count depends on its fields.
    while (at + 8 <= head.size()) {
        std::string id = head.substr(at, 4);
        uint32_t size = le32(head, at + 4);
        // The condition covers the eight byte chunk header plus the 16 bytes of a basic fmt body.
        // The byte rate and block alignment between sample rate and bits are skipped.
        if (id == "fmt " && at + 24 <= head.size()) {
            format = le16(head, at + 8);
            upload.channels = le16(head, at + 10);
            upload.sample_rate = int(le32(head, at + 12));
            upload.bits = le16(head, at + 22);
        } else if (id == "data") {
            // Bytes per frame: one channel of 16 bits gives 2. The declared size is capped at the
            // bytes that really arrived, because a header may promise more. With a 44 byte header,
            // 32044 bytes in total and a declared size of 32000, this gives 16000 frames, one
            // second at 16 kHz. A block of 0 gives 0 frames instead of a division by zero.
            size_t block = size_t(upload.channels) * upload.bits / 8;
            size_t available = total - (at + 8);
            upload.frames = block ? std::min<size_t>(size, available) / block : 0;
            // Format 1 is plain PCM. The fields of upload are already filled at this point,
            // whatever is returned.
            return format == 1;
        }
        // RIFF chunks are padded to an even length: a chunk of 5 bytes moves the position by 8 + 5
        // + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

bool known_model(const std::string& name) {
    if (name == "whisper-1") return true;
    for (auto model : recap::GPT_MODELS)
        if (model == name) return true;
    return false;
}

// What the real service refuses in a transcription upload, or nothing.
std::optional<FakeAnswer> check_upload(const ReceivedUpload& upload) {
    // A missing field reads as empty. Optional fields are therefore looked up with count as well,
    // to tell "not sent" from "sent empty".
    auto field = [&](const char* name) {
        auto it = upload.fields.find(name);
        return it == upload.fields.end() ? std::string() : it->second;
    };
    // The first failed check decides the answer, so the order of the checks is part of the
    // behaviour: a request with neither model nor file is told about the model.
    if (field("model").empty()) return refuse(400, "you must provide a model parameter");
    if (!known_model(field("model")))
        return refuse(404, "The model `" + field("model") + "` does not exist or you do not have access to it.",
                      "model_not_found");
    if (upload.filename.empty()) return refuse(400, "'file' is a required property");
    if (upload.file_bytes > MAX_UPLOAD_BYTES) return refuse(413, "Maximum content size limit (26214400) exceeded.");
    static const std::vector<std::string> formats = {"json", "text", "srt", "verbose_json", "vtt"};
    if (upload.fields.count("response_format") &&
        std::find(formats.begin(), formats.end(), field("response_format")) == formats.end())
        return refuse(400, "Invalid response_format.");
    const std::string language = field("language");
    // The language may be left out, but once sent it must be two lowercase letters: "it" passes,
    // while "IT", "ita" and an empty value are refused.
    if (upload.fields.count("language") &&
        (language.size() != 2 || !std::islower(uint8_t(language[0])) || !std::islower(uint8_t(language[1]))))
        return refuse(400, "Invalid language '" + language + "'. Language parameter must be specified in ISO-639-1 format.");
    if (upload.sample_rate == 0) return refuse(400, "Invalid file format. The audio could not be decoded.");
    // Our uploads must be exactly what the system promises: 16 kHz mono 16-bit PCM.
    if (upload.sample_rate != 16000 || upload.channels != 1 || upload.bits != 16)
        return refuse(400, "Unexpected audio: " + std::to_string(upload.sample_rate) + " Hz, " +
                               std::to_string(upload.channels) + " channels, " + std::to_string(upload.bits) + " bits");
    // Also reached when there is less data than one frame: a single byte divided by a block of 2
    // gives 0.
    if (upload.frames == 0) return refuse(400, "Audio file is too short.");
    return std::nullopt;
}

std::optional<FakeAnswer> check_chat(const json& request) {
    // Type checks come before the lookups that depend on them, so a body such as [] or 3 gets a
    // 400 instead of an exception from the JSON library.
    if (!request.is_object()) return refuse(400, "We could not parse the JSON body of your request.");
    if (!request.contains("model") || !request["model"].is_string()) return refuse(400, "you must provide a model parameter");
    std::string model = request["model"];
    // whisper-1 is a known name but not a chat model, so here it gets the same 404 as an unknown
    // one.
    if (!known_model(model) || model == "whisper-1")
        return refuse(404, "The model `" + model + "` does not exist or you do not have access to it.",
                      "model_not_found");
    if (!request.contains("messages") || !request["messages"].is_array() || request["messages"].empty())
        return refuse(400, "'messages' must contain at least one message.");
    for (const auto& message : request["messages"])
        if (!message.is_object() || !message.contains("role") || !message.contains("content"))
            return refuse(400, "Invalid message in 'messages'.");
    return std::nullopt;
}

}  // namespace

FakeAnswer FakeAnswer::transcription(const std::vector<FakeSegment>& segments) {
    json list = json::array();
    std::string text;
    int id = 0;
    for (const FakeSegment& s : segments) {
        // Segment texts start with a space and the full text is their plain concatenation: "uno"
        // and "due" give " uno due". Clients have to trim.
        list.push_back({{"id", id++}, {"seek", 0}, {"start", s.start}, {"end", s.end}, {"text", " " + s.text},
                        {"tokens", json::array()}, {"temperature", 0.0}, {"avg_logprob", s.avg_logprob},
                        {"compression_ratio", s.compression_ratio}, {"no_speech_prob", s.no_speech_prob}});
        text += " " + s.text;
    }
    // Taken from the last segment, so segments should be given in time order; an empty list gives
    // 0.
    double duration = segments.empty() ? 0.0 : segments.back().end;
    json body = {{"task", "transcribe"}, {"language", "italian"}, {"duration", duration}, {"text", text},
                 {"segments", list}};
    return {200, body.dump(), {}};
}

FakeAnswer FakeAnswer::chat(const std::string& content) {
    json body = {{"id", "chatcmpl-fake"},
                 {"object", "chat.completion"},
                 {"choices", json::array({{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", content}}},
                                           {"finish_reason", "stop"}}})}};
    return {200, body.dump(), {}};
}

FakeAnswer FakeAnswer::error(int status, const std::string& message) {
    // A status of 500 or above is typed as server_error, anything lower as invalid_request_error,
    // 429 included.
    return {status, error_json(message, status >= 500 ? "server_error" : "invalid_request_error").dump(), {}};
}

// The status is 200, so a client gets past its status check and fails only when parsing the body.
FakeAnswer FakeAnswer::malformed() { return {200, "{\"segments\": [ this is not json", {}}; }

// The hour only has to outlast the client's time-out; stop ends the wait early.
FakeAnswer FakeAnswer::hang() { return {200, "{}", std::chrono::hours(1)}; }

FakeAnswer default_transcription_answer(const ReceivedUpload& upload) {
    // One segment covers the whole upload, and its text names the file, so a test can tell which
    // upload a transcript came from.
    return FakeAnswer::transcription({{0.0, upload.duration(), "Parlato di " + upload.filename}});
}

// The mutex guards the stopping flag, the handlers, the queues, the recorded requests and the
// counter. It is not recursive: take, send and check_key may lock it themselves, so they must be
// called without holding it.
struct FakeOpenAIServer::Impl {
    httplib::Server server;
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    TranscriptionHandler transcription_handler = default_transcription_answer;
    ChatHandler chat_handler = [](const json&) { return FakeAnswer::chat("--- TITOLO ---\nRecap call – Prova\n"); };
    std::deque<FakeAnswer> transcription_queue, chat_queue, models_queue;
    std::vector<ReceivedUpload> uploads;
    std::vector<json> chats;
    int requests = 0;

    // Removes the oldest queued answer, so each is used once. An empty queue gives nothing, and
    // the caller falls back to its default.
    std::optional<FakeAnswer> take(std::deque<FakeAnswer>& queue) {
        std::lock_guard lock(mutex);
        if (queue.empty()) return std::nullopt;
        FakeAnswer answer = queue.front();
        queue.pop_front();
        return answer;
    }

    void send(httplib::Response& res, const FakeAnswer& answer) {
        if (answer.delay.count() > 0) {
            std::unique_lock lock(mutex);
            // Waits on the condition variable instead of sleeping, so stop can end the delay. The
            // mutex is released during the wait and other requests carry on. The answer is filled
            // in either way.
            stopping_cv.wait_for(lock, answer.delay, [this] { return stopping; });
        }
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    }

    std::optional<FakeAnswer> check_key(const httplib::Request& req, const std::string& key) {
        {
            std::lock_guard lock(mutex);
            // Counted before the key is examined, so refused requests show up in requests() too.
            ++requests;
        }
        std::string auth = req.get_header_value("Authorization");
        // With start position 0, rfind matches only at the beginning of the header. A missing
        // header reads as empty and is refused here.
        if (auth.rfind("Bearer ", 0) != 0)
            return refuse(401, "You didn't provide an API key. You need to provide your API key in an Authorization "
                               "header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).");
        // Skips the seven characters of "Bearer ".
        std::string given = auth.substr(7);
        if (given != key) return refuse(401, "Incorrect API key provided: " + masked(given) + ".", "invalid_api_key");
        return std::nullopt;
    }
};

FakeOpenAIServer::FakeOpenAIServer(std::string api_key, int port)
    : impl_(std::make_unique<Impl>()), api_key_(std::move(api_key)) {
    Impl& impl = *impl_;
    // An idle connection is dropped after one second and so does not occupy a worker thread for
    // long.
    impl.server.set_keep_alive_timeout(1);

    // The content reader hands over the body in pieces, so a large file can be measured without
    // being kept. The body is read before the key check, which lets a client finish sending before
    // it gets a refusal.
    impl.server.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
        Impl& impl = *impl_;
        ReceivedUpload upload;
        std::string head;
        bool in_file = false;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    upload.field_names.push_back(part.name);
                    // A part with a file name is taken as the file, whatever the part is called.
                    // Other parts get their map entry right away, so a field with an empty value
                    // still counts as sent.
                    in_file = !part.filename.empty();
                    if (in_file) upload.filename = part.filename;
                    else upload.fields[part.name];
                    return true;
                },
                [&](const char* data, size_t length) {
                    if (!in_file) {
                        // A value may arrive in several pieces, hence the append; the last name in
                        // field_names is the part being read.
                        upload.fields[upload.field_names.back()].append(data, length);
                        return true;
                    }
                    upload.file_bytes += length;
                    // Tops the header copy up to its limit: with 4000 bytes held and 1000
                    // arriving, 96 are taken. The byte count above goes on for the whole file.
                    if (head.size() < KEPT_HEADER_BYTES)
                        head.append(data, std::min(length, KEPT_HEADER_BYTES - head.size()));
                    return true;
                });
        } else {
            // Reads and discards a body of another type, so the refusal below goes out after the
            // request has been consumed.
            reader([](const char*, size_t) { return true; });
        }
        if (auto refused = impl.check_key(req, api_key_)) return impl.send(res, *refused);
        if (!req.is_multipart_form_data())
            return impl.send(res, refuse(400, "Invalid Content-Type header (expected multipart/form-data)."));
        // The header has to be parsed before check_upload, which judges the audio by the fields
        // filled in here.
        parse_wav(head, upload.file_bytes, upload);
        if (auto refused = check_upload(upload)) return impl.send(res, *refused);
        TranscriptionHandler handler;
        {
            std::lock_guard lock(impl.mutex);
            // Recorded before the answer is sent, so a test that has its answer will find the
            // upload in uploads(), even when a queued error was returned.
            impl.uploads.push_back(upload);
            // The handler is copied under the lock and called after it is released. It can
            // therefore take its time or call methods of this server that lock the same mutex.
            handler = impl.transcription_handler;
        }
        if (auto queued = impl.take(impl.transcription_queue)) return impl.send(res, *queued);
        impl.send(res, handler(upload));
    });

    impl.server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
        Impl& impl = *impl_;
        if (auto refused = impl.check_key(req, api_key_)) return impl.send(res, *refused);
        // With exceptions turned off, invalid JSON comes back as a discarded value, which the next
        // line turns into a 400.
        json request = json::parse(req.body, nullptr, false);
        if (request.is_discarded()) return impl.send(res, refuse(400, "We could not parse the JSON body of your request."));
        if (auto refused = check_chat(request)) return impl.send(res, *refused);
        ChatHandler handler;
        {
            std::lock_guard lock(impl.mutex);
            impl.chats.push_back(request);
            handler = impl.chat_handler;
        }
        // Taken only after validation and recording, so a malformed chat request leaves the queue
        // as it was.
        if (auto queued = impl.take(impl.chat_queue)) return impl.send(res, *queued);
        impl.send(res, handler(request));
    });

    impl.server.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
        Impl& impl = *impl_;
        if (auto refused = impl.check_key(req, api_key_)) return impl.send(res, *refused);
        // This endpoint has no replaceable handler and records nothing beyond the count; without a
        // queued answer it lists whisper-1 and the GPT models.
        if (auto queued = impl.take(impl.models_queue)) return impl.send(res, *queued);
        json data = json::array({{{"id", "whisper-1"}, {"object", "model"}, {"owned_by", "system"}}});
        for (auto model : recap::GPT_MODELS)
            data.push_back({{"id", std::string(model)}, {"object", "model"}, {"owned_by", "system"}});
        impl.send(res, {200, json{{"object", "list"}, {"data", data}}.dump(), {}});
    });

    // The library also calls this for error statuses set by the handlers. The test for an empty
    // body keeps their own 404 answers, such as model_not_found, from being overwritten.
    impl.server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404 && res.body.empty())
            res.set_content(error_json("Unknown request URL: " + req.method + " " + req.path + ".",
                                       "invalid_request_error", "unknown_url").dump(),
                            "application/json");
    });

    // A positive port is taken literally and fails if it is in use; 0 or less asks the system for
    // a free one. Binding happens before the thread starts, so port_ is known and a failure can be
    // thrown with no thread to join.
    port_ = port > 0 ? (impl.server.bind_to_port("127.0.0.1", port) ? port : -1)
                     : impl.server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake OpenAI server cannot listen on 127.0.0.1");
    // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
    listener_ = std::thread([this] {
        foundation::run_guarded("fake-openai", [this] { impl_->server.listen_after_bind(); });
    });
    // Until it runs, a stop would be missed and the listener would serve forever.
    while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeOpenAIServer::~FakeOpenAIServer() { stop(); }

// The order matters: the flag and the wake-up come first so that delayed answers finish, otherwise
// the join would wait for them, up to an hour for hang. Setting the flag under the mutex keeps a
// waiting thread from missing it. A second call, such as the destructor's after an explicit stop,
// finds nothing left to join.
void FakeOpenAIServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server.stop();
    if (listener_.joinable()) listener_.join();
}

// Includes /v1, so clients append only paths such as /chat/completions.
std::string FakeOpenAIServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

// Applies to requests that have not yet copied the handler; queued answers still go first.
void FakeOpenAIServer::on_transcription(TranscriptionHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->transcription_handler = std::move(handler);
}

void FakeOpenAIServer::on_chat(ChatHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->chat_handler = std::move(handler);
}

// Answers are used in the order queued, one per accepted upload. After queueing an error and then
// a transcription, the first upload fails, the second succeeds and the third goes to the handler.
void FakeOpenAIServer::queue_transcription(FakeAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->transcription_queue.push_back(std::move(answer));
}

void FakeOpenAIServer::queue_chat(FakeAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->chat_queue.push_back(std::move(answer));
}

// Used up only by requests that carry the right key.
void FakeOpenAIServer::queue_models(FakeAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->models_queue.push_back(std::move(answer));
}

// Returns a copy, because server threads may add uploads while the caller reads the list.
std::vector<ReceivedUpload> FakeOpenAIServer::uploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->uploads;
}

std::vector<nlohmann::json> FakeOpenAIServer::chat_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->chats;
}

// Covers the three endpoints, refusals included. Unknown URLs never reach check_key and are not
// counted.
int FakeOpenAIServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace quillora::fakes
