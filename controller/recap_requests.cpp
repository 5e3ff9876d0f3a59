// The roads into a recap run besides the end of a call recorded here: an archived recording, and
// a recording uploaded by the browser extension.
#include <filesystem>
#include <system_error>

#include "backend/kept_original_conversion.h"
#include "controller/controller.h"
#include "controller/track_length.h"
#include "engine/audio/wav_file.h"
#include "engine/common/kept_original.h"
#include "engine/common/session_timestamp.h"
#include "engine/foundation/log.h"
#include "engine/foundation/ui_strings.h"
#include "engine/recap/archive_listing.h"
#include "engine/recap/recap_pipeline.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;
using foundation::S;

namespace {

// The session's WAV, or the upload's original kept when its conversion failed, which the run converts first.
bool has_recording(const fs::path& recordings_dir, const fs::path& wav_path, const std::string& ts) {
    std::error_code ec;
    return fs::exists(wav_path, ec) || common::is_kept_original(common::kept_original_path(recordings_dir, ts));
}

}  // namespace

OpResult Controller::generate_recap(const std::string& ts) {
    const fs::path recordings_dir = services_.recordings_dir();
    const fs::path wav_path = recordings_dir / ("call_" + ts + ".wav");
    {
        std::lock_guard lock(_lock);
        if (busy()) return op_error(S("err_busy"));
        if (!common::is_safe_session_timestamp(ts) || !has_recording(recordings_dir, wav_path, ts))
            return op_error(S("err_wav_read"));
        session = LiveSession{{"ts", ts}, {"label", _ts_label(ts)}, {"source", "archive"}};
        set_phase_locked(WORKING);
        step = "transcribing";
        error.clear();
    }
    std::string failure;
    const bool started = _start_session_worker(
        "_run",
        [this, recordings_dir, wav_path, ts] {
            try {
                if (!backend::ensure_session_wav(recordings_dir, ts)) return _fail(S("err_wav_read"));
            } catch (const std::runtime_error& e) {
                return _fail(e.what());  // the conversion's own text, which names the kept original
            }
            // Looked up on the worker, so that a failing folder ends in "error" rather than busy.
            const std::optional<fs::path> video_path = recap::session_video(ts);
            const audio::AudioTrack track = audio::load_wav(wav_path);
            if (too_short(track)) return _fail(S("err_no_audio"));
            _run_recap(track, wav_path, video_path, ts);
        },
        &failure);
    if (started) return op_ok();
    // Never left busy by a worker that does not exist; the extension learns of it through _fail.
    _fail("Errore imprevisto: " + failure);
    return op_error("Errore imprevisto: " + failure);
}

void Controller::on_extension_recording(const fs::path& wav_path, const std::optional<fs::path>& video_path,
                                        const std::string& ts) {
    {
        std::lock_guard lock(_lock);
        if (busy()) {
            _log.info("Extension recording %s stored without entering the flow: a session is already in progress", ts.c_str());
            push_status(ts, "saved");
            notice = "extension_saved";
            return;
        }
        session = LiveSession{{"ts", ts}, {"label", _ts_label(ts)}, {"source", "extension"}};
        set_phase_locked(SAVING);
        step = "saving";
    }
    std::string failure;
    const bool started = _start_session_worker(
        "_run",
        [this, wav_path, video_path, ts] {
            const audio::AudioTrack track = audio::load_wav(wav_path);
            if (too_short(track)) return _fail(S("err_no_audio"));
            _ask_and_process(track, wav_path, video_path, ts);
        },
        &failure);
    if (!started) _fail("Errore imprevisto: " + failure);
}

std::optional<std::string> Controller::on_extension_generate_recap(const std::string& ts) {
    const OpResult answer = generate_recap(ts);
    if (answer.value("ok", false)) return std::nullopt;
    return answer.value("error", std::string());
}

}  // namespace quillora::controller
