// Starting, pausing and stopping the live call.
#include <exception>
#include <filesystem>

#include "controller/controller.h"
#include "engine/audio/audio_recorder.h"
#include "engine/common/clock.h"
#include "engine/common/session_timestamp_claim.h"
#include "engine/foundation/log.h"
#include "engine/foundation/session_file_places.h"
#include "engine/foundation/ui_strings.h"
#include "engine/screen/kept_merge_inputs.h"

namespace quillora::controller {

using foundation::_log;
using foundation::S;

// The caller must hold _lock, and must keep holding it for as long as it relies on the answer.
// Empty means the start may go on.
std::optional<OpResult> Controller::_start_refusal_locked() const {
    if (busy()) return op_error(S("err_busy"));
    if (!client) return op_error(S("err_no_key"));
    return std::nullopt;
}

OpResult Controller::start(std::optional<int> mic_index, bool video, int monitor) {
    // A start that will be refused is refused at once, before the capability question.
    {
        std::lock_guard lock(_lock);
        if (auto refusal = _start_refusal_locked()) return *refusal;
    }
    // The capability question may probe ffmpeg for seconds: asked outside the lock (the warm-up
    // usually has the answer cached), so that the page's polling is not held up by it.
    const bool use_ffmpeg = video && services_.ffmpeg_capture_available();

    // From here to the end the lock stays held, so no second start can get between the check and
    // the change of phase.
    std::lock_guard lock(_lock);
    if (auto refusal = _start_refusal_locked()) return *refusal;  // another start may have won meanwhile
    _remember_prefs(mic_index, video, monitor);

    std::optional<audio::DeviceInfo> loopback;
    try {
        // A failed search is only logged: the recorder is then made without a loopback device and
        // decides itself whether it can start.
        loopback = services_.find_loopback().device;
    } catch (const std::exception& e) {
        _log.warning("loopback detection failed: %s", e.what());
    }
    std::shared_ptr<AudioCapture> recorder;
    try {
        recorder = services_.make_audio(loopback, mic_index);
        recorder->start();
    } catch (const std::exception& e) {
        // No phase or session has changed yet, so the error text is all there is to hand back.
        return op_error(e.what());
    }

    const std::filesystem::path folder = services_.recordings_dir();
    std::shared_ptr<screen::ScreenRecorder> screen_recorder;
    std::shared_ptr<common::SessionTimestampClaim> claim;
    std::string ts;
    try {
        std::filesystem::create_directories(folder);
        // The claimed timestamp names the raw video, the spool and the session, so it must exist
        // before any of them.
        claim = common::claim_session_timestamp(foundation::session_file_places(folder));
        ts = claim->ts();
        if (video) {
            screen_recorder = services_.make_screen(folder / ("video_raw_" + ts + ".mp4"), monitor, use_ffmpeg);
            screen_recorder->start();
        }
    } catch (const std::exception& e) {
        // The audio is already running here and must be stopped before the refusal. An error from
        // that stop is swallowed, so that the user reads the reason the start failed.
        _video = nullptr;
        try {
            recorder->stop();  // what it captured is dropped
        } catch (...) {
        }
        return op_error(e.what());
    }

    try {
        // The spool is made after the screen recorder has started, so a failure there leaves no
        // spool behind. Without a spool the call still goes on.
        recorder->spool_to(folder / (".call_" + ts + ".spool"));
    } catch (const std::exception& e) {
        _log.warning("Recording without a spool (the call is lost if the program dies): %s", e.what());
    }
    // Beside the spool, what a later start needs to cut the video at the pauses if this run dies.
    if (screen_recorder)
        screen_recorder->keep_merge_inputs(screen::kept_merge_inputs_path(folder, ts), recorder->timeline_origin());

    // The members take the new recorders only now that the start has succeeded. The resets after
    // them keep the last call's video stop, pauses and audio state out of this one.
    _video = screen_recorder;
    _recorder = recorder;
    ts_claim_ = std::move(claim);
    video_stopped_at_.reset();
    audio_settled_.clear();
    _rec_start = common::monotonic_seconds();
    // Pauses are summed apart from the start time, so both must begin afresh with each call.
    _paused_total = 0.0;
    _pause_t0.reset();
    // "started" is cut from characters 9 to 12 of ts: "1545" there gives "15:45". A ts shorter
    // than 9 characters would make substr throw.
    session = LiveSession{{"ts", ts},
                          {"label", _ts_label(ts)},
                          {"source", "app"},
                          {"started", ts.substr(9, 2) + ":" + ts.substr(11, 2)}};
    set_phase_locked(RECORDING);
    error.clear();
    result_ts.clear();
    _log.info("Recording started (video=%s, monitor=%s)", video ? "True" : "False", std::to_string(monitor).c_str());
    return op_ok();
}

// Switches between recording and paused; in any other phase nothing changes and the answer is
// still ok. The page reads the resulting phase from the answer.
OpResult Controller::toggle_pause() {
    std::lock_guard lock(_lock);
    if (phase.load() == RECORDING) {
        _pause_t0 = common::monotonic_seconds();
        if (_recorder) _recorder->pause();
        if (_video) _video->pause();
        set_phase_locked(PAUSED);
    } else if (phase.load() == PAUSED) {
        // A pause begun at clock second 100 and ended at 130 adds 30 to the total.
        if (_pause_t0) _paused_total += common::monotonic_seconds() - *_pause_t0;
        _pause_t0.reset();
        if (_recorder) _recorder->resume();
        if (_video) _video->resume();
        set_phase_locked(RECORDING);
    }
    return OpResult{{"ok", true}, {"phase", std::string(phase_word(phase.load()))}};
}

OpResult Controller::stop() {
    std::shared_ptr<AudioCapture> recorder;
    std::shared_ptr<screen::ScreenRecorder> video;
    {
        std::lock_guard lock(_lock);
        // The phase becomes SAVING under this same lock, so a second stop is refused and cannot
        // start a second worker.
        if (phase.load() != RECORDING && phase.load() != PAUSED) return op_refused();
        // A call stopped while paused never goes through the resume branch, so its open pause is
        // added here.
        if (_pause_t0) _paused_total += common::monotonic_seconds() - *_pause_t0;
        _pause_t0.reset();
        note_video_stopped_locked(false);  // how far a screen recording that ended unseen went
        // The worker gets its own shared pointers, so the recorders stay alive for it whatever
        // happens to the members.
        recorder = _recorder;
        video = _video;
        if (video) video->request_stop();
        set_phase_locked(SAVING);
        step = "saving";
    }
    std::string failure;
    // The lock is released by now. When no thread can be started, the call is finished from here
    // instead, with the reason passed on; the page gets ok either way and learns the outcome from
    // the phase.
    if (!_start_session_worker("_finish_recording", [this, recorder, video] { _finish_recording(recorder, video); },
                               &failure))
        _finish_without_worker(recorder, video, failure);
    return op_ok();
}

}  // namespace quillora::controller
