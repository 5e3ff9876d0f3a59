#include <memory>

#include "backend/backend_log.h"
#include "backend/json_answer.h"
#include "backend/recording_storage.h"
#include "backend/routes.h"
#include "backend/upload_parts.h"

namespace quillora::backend {

namespace {

// Reads the whole body into parts; false when it was cut short, malformed or refused.
bool receive_upload(const httplib::Request& req, const httplib::ContentReader& content, UploadParts& parts) {
    // A request with neither length nor chunks has no body (the framework would wait for one until
    // its read time limit).
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return true;
    const auto keep = [&parts](const char* data, std::size_t size) { return parts.receive(data, size); };
    if (!req.is_multipart_form_data()) {
        // Not a form, so no file in it; still read to the end so that the answer reaches the client.
        return content(keep);
    }
    const bool read = content(
        [&parts](const httplib::MultipartFormData& part) { return parts.begin_part(part.name, part.filename); },
        keep);
    return parts.finish() && read;
}

void answer_failure(httplib::Response& res, const std::string& text) {
    backend_log.error("upload failed: %s", text.c_str());
    answer_error(res, 500, text);
}

// Hands the stored upload to the application, when one is attached, and records the session's state.
void hand_over(Backend& backend, const StoredRecording& stored) {
    const auto on_recording = backend.on_recording.get();
    if (!on_recording) {
        backend.set_status(stored.ts, "saved");
        return;
    }
    // Written first, so that whatever the application pushes during the hand-over replaces it.
    backend.set_status(stored.ts, "awaiting_choice");
    try {
        (*on_recording)(stored.wav_path, stored.video_path, stored.ts);
    } catch (const std::exception& e) {
        backend.set_status(stored.ts, "error", std::nullopt, e.what());
    } catch (...) {
        backend.set_status(stored.ts, "error", std::nullopt, "unknown error");
    }
}

}  // namespace

void upload(Backend& backend, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& content) {
    std::unique_ptr<UploadParts> parts;
    try {
        parts = std::make_unique<UploadParts>(Backend::MAX_CONTENT_LENGTH);
    } catch (const std::exception& e) {
        return answer_failure(res, e.what());
    }
    const bool received = receive_upload(req, content, *parts);
    if (parts->too_large() || res.status == 413) {
        res.status = 413;
        return res.set_content("Payload Too Large", "text/plain; charset=utf-8");
    }
    if (parts->write_error()) return answer_failure(res, *parts->write_error());
    // No body at all, or a body in which no file part began: nothing was uploaded.
    if (!parts->has_audio()) return answer_error(res, 400, "Nessun file allegato");
    if (!received) {
        res.status = 400;
        return res.set_content("Bad Request", "text/plain; charset=utf-8");
    }
    // Nothing to convert: said plainly, before ffmpeg would say it in its own words.
    if (parts->audio_is_empty()) return answer_error(res, 400, "file vuoto");

    StoredRecording stored;
    try {
        stored = _store_recording(backend.RECORDINGS_DIR, *parts);
    } catch (const std::exception& e) {
        return answer_failure(res, e.what());
    }
    parts.reset();  // the temporary folder is not needed for the hand-over
    hand_over(backend, stored);
    answer_json(res, 200, to_json(*backend.status.find(stored.ts)));
}

}  // namespace quillora::backend
