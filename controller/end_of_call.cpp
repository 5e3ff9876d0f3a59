// The end of a call: saving the audio, merging the screen video, the end-of-call choice.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "controller/controller.h"
#include "controller/track_length.h"
#include "engine/audio/audio_track.h"
#include "engine/audio/wav_file.h"
#include "engine/common/python_number.h"
#include "engine/common/session_timestamp_claim.h"
#include "engine/foundation/log.h"
#include "engine/foundation/ui_strings.h"
#include "engine/recap/recap_cost.h"
#include "engine/recap/recap_pipeline.h"
#include "engine/screen/kept_merge_inputs.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

// Used on the normal save and on the fallback save. The shorter limit below is for a call with too
// little audio to save.
constexpr double VIDEO_WAIT_SECONDS = 120.0;
constexpr double VIDEO_WAIT_TOO_SHORT_SECONDS = 60.0;

// A path that is unset, empty or points at no file counts as 0 bytes, so the caller can add up the
// WAV and an optional video without branching.
std::uintmax_t size_if_present(const std::optional<fs::path>& path) {
    if (!path || path->empty()) return 0;
    std::error_code ec;
    if (!fs::exists(*path, ec)) return 0;
    return fs::file_size(*path);  // throws when an existing file cannot be read
}

}  // namespace

// Takes _lock itself and hands out a string of its own, which stays valid after session is reset.
// Throws when there is no session object with a string "ts", which callers treat as a failed stop.
std::string Controller::live_session_ts() const {
    std::lock_guard lock(_lock);
    if (!session || !session->is_object() || !session->contains("ts") || !(*session)["ts"].is_string())
        throw std::runtime_error("no live session");
    return (*session)["ts"].get<std::string>();
}

fs::path Controller::save_session_wav(const audio::AudioTrack& audio, const std::string& ts) {
    const fs::path folder = services_.recordings_dir();
    fs::create_directories(folder);  // a missing folder must not cost the call's audio
    const fs::path wav_path = folder / ("call_" + ts + ".wav");
    audio::save_wav(audio, wav_path);
    _log.info("WAV saved (%lld bytes)", static_cast<long long>(fs::file_size(wav_path)));
    return wav_path;
}

// Stops the recorder, gathers what the save needs into one StoppedCall and passes it to
// _save_call. When it ends here instead, by a call too short or an exception, it clears the
// recorders and sets audio_settled_ itself; otherwise _save_call takes over that duty.
void Controller::_finish_recording(std::shared_ptr<AudioCapture> recorder,
                                   std::shared_ptr<screen::ScreenRecorder> video) {
    auto call = std::make_shared<StoppedCall>();
    try {
        call->audio = recorder->stop();
        call->origin = recorder->timeline_origin();
        _log.info("Audio captured: %lld samples", static_cast<long long>(call->audio.size()));

        if (too_short(call->audio)) {
            recorder->discard_spool();
            // The raw video stays: with the sound devices failing it may be all that is left of the call.
            if (video) video->wait(VIDEO_WAIT_TOO_SHORT_SECONDS);
            clear_recorders();
            audio_settled_.set();
            _fail(foundation::S("err_no_audio"));
            return;
        }
        // Throws into the handler below when no session is live. The spool is not discarded on
        // that path, so save_interrupted_calls can still find it at a later start.
        call->ts = live_session_ts();
    } catch (...) {
        clear_recorders();  // so that the snapshot never shows a dead recording
        audio_settled_.set();
        throw;
    }
    call->recorder = std::move(recorder);
    call->video = std::move(video);
    {
        std::lock_guard lock(_lock);
        // The call holds the claim as well as the controller, so a call passed to hold_for_retry
        // carries its claim along.
        call->claim = ts_claim_;
        if (call->video) call->video_seconds = video_stopped_at_;
    }
    _save_call(std::move(call));
}

void Controller::clear_recorders() {
    // The timestamp's claim goes with the recorders: by then the session's files are written.
    std::lock_guard lock(_lock);
    _recorder = nullptr;
    _video = nullptr;
    ts_claim_ = nullptr;
}

// Works in a fixed order: WAV, spool, video, clean-up, then the question to the user. The spool
// goes only after the WAV is written, so one of the two holds the audio at each moment. When
// write_call_wav returns nothing, the call moves to hold_for_retry with its spool undiscarded.
void Controller::_save_call(std::shared_ptr<StoppedCall> call) {
    fs::path wav_path;
    std::optional<fs::path> video_path;
    try {
        std::string no_room;
        const std::optional<fs::path> written = write_call_wav(*call, no_room);
        if (!written) {
            hold_for_retry(std::move(call), no_room);
            return;
        }
        wav_path = *written;
        if (call->recorder) call->recorder->discard_spool();
        audio_settled_.set();  // a program's end waiting for it leaves no spool behind

        if (const auto& video = call->video) {
            video->wait(VIDEO_WAIT_SECONDS);
            // A recorder error is only logged: whatever raw file it left is still merged if it
            // exists.
            if (const auto failure = video->error(); failure && !failure->empty())
                _log.error("Video recorder error: %s", failure->c_str());
            const fs::path raw = video->output_path();
            if (fs::exists(raw)) {
                _set_step("merging");
                const fs::path out = services_.recordings_dir() / ("call_" + call->ts + ".mp4");
                const screen::MergePlan plan = video->merge_plan(call->origin);
                // The raw video is removed only after a successful merge. Otherwise video_path
                // names the raw file, so its size is still counted and a "discard" still deletes
                // it.
                if (services_.merge(raw, wav_path, out, plan)) {
                    fs::remove(raw);
                    video_path = out;
                } else {
                    video_path = raw;
                }
            }
        }
        // Kept for a start after a run that dies (controller/recording.cpp): not needed any more.
        screen::remove_kept_merge_inputs(services_.recordings_dir(), call->ts);
    } catch (...) {
        clear_recorders();  // so that the snapshot never shows a dead recording
        audio_settled_.set();
        throw;
    }
    clear_recorders();
    // Released before the question, because _ask_and_process blocks until the user answers and
    // this call object lives that long. The audio stays, as a recap may need it.
    call->claim = nullptr;
    call->recorder = nullptr;
    call->video = nullptr;
    _ask_and_process(call->audio, wav_path, video_path, call->ts, call->video_seconds);
}

// Saves the sound and waits for the video on the calling thread, with no merge and no end-of-call
// choice. A failure to save is logged, not thrown, so the recorders are cleared, audio_settled_ is
// set and the original failure is reported in either case.
void Controller::_finish_without_worker(const std::shared_ptr<AudioCapture>& recorder,
                                        const std::shared_ptr<screen::ScreenRecorder>& video,
                                        const std::string& failure) {
    try {
        const audio::AudioTrack audio = recorder->stop();
        if (!too_short(audio)) save_session_wav(audio, live_session_ts());
        // Reached only once the WAV is saved or the audio proved too short; a throw from the save
        // skips it and leaves the spool for a later start.
        recorder->discard_spool();
        if (video) video->wait(VIDEO_WAIT_SECONDS);
    } catch (const std::exception& e) {
        _log.error("could not save the call: %s", e.what());
    }
    clear_recorders();
    audio_settled_.set();
    _fail("Errore imprevisto: " + failure);
}

// Publishes the finished call in session, moves to CHOICE and blocks until decide answers through
// _choice and _choice_event. Then it deletes the files, leaves them, or goes on to the recap.
void Controller::_ask_and_process(const audio::AudioTrack& audio, const fs::path& wav_path,
                                  const std::optional<fs::path>& video_path, const std::string& ts,
                                  std::optional<double> video_seconds) {
    const double seconds = static_cast<double>(audio.size()) / audio::SAMPLE_RATE;
    const std::uintmax_t size = size_if_present(wav_path) + size_if_present(video_path);
    {
        std::lock_guard lock(_lock);
        if (!session) session = LiveSession::object();
        LiveSession& live = *session;
        live["ts"] = ts;
        // Halves go to the even second: 90.5 s is stored as 90, 91.5 s as 92.
        live["duration"] = static_cast<std::int64_t>(common::round_half_even(seconds));
        live["size"] = static_cast<std::uint64_t>(size);
        live["video"] = video_path.has_value();
        // The video never counts as longer than the audio: a stop at 95.0 in a call of 90.5 s is
        // clamped to 90.5 and stored as 90, the same as duration.
        if (video_path && video_seconds)
            live["video_seconds"] = static_cast<std::int64_t>(common::round_half_even(std::clamp(*video_seconds, 0.0, seconds)));
        live["cost"] = recap::estimate_recap_cost_usd(seconds);
        // Cleared before the phase becomes CHOICE and under the same lock. decide accepts a word
        // only in CHOICE, so an old answer cannot end the wait and a new one cannot be wiped.
        _choice.reset();
        _choice_event.clear();
        set_phase_locked(CHOICE);
        step.clear();
    }
    push_status(ts, "awaiting_choice");
    _log.info("Waiting for the end-of-call choice (%s, %.0fs)", ts.c_str(), seconds);

    // A timeout decides nothing; the wait simply starts again until decide sets the event.
    while (!_choice_event.wait_for(3600.0)) {
    }
    const std::string choice = _choice.value_or("");
    _log.info("End-of-call choice for %s: %s", ts.c_str(), choice.c_str());

    // Only "discard" and "keep" end here; anything else goes on to _run_recap.
    if (choice == "discard") {
        fs::remove(wav_path);  // a file already gone is no error
        if (video_path) fs::remove(*video_path);
        push_status(ts, "discarded");
        std::lock_guard lock(_lock);
        // Phase, session and notice change under one lock, so a reader holding it never sees IDLE
        // beside the old session.
        set_phase_locked(IDLE);
        session.reset();
        notice = "discarded";
        return;
    }
    if (choice == "keep") {
        push_status(ts, "kept");
        std::lock_guard lock(_lock);
        set_phase_locked(IDLE);
        session.reset();
        notice = "kept";
        return;
    }
    _run_recap(audio, wav_path, video_path, ts);
}

// Accepts three words and refuses everything else. A "discard" is first offered to a call held for
// retry; if that takes it, the phase and the waiting thread are not touched.
OpResult Controller::decide(const nlohmann::json& choice) {
    if (!choice.is_string()) return op_refused();
    const std::string word = choice.get<std::string>();
    if (word != "recap" && word != "keep" && word != "discard") return op_refused();
    if (word == "discard" && discard_held_call()) return op_ok();
    {
        std::lock_guard lock(_lock);
        if (phase.load() != CHOICE) return op_refused();
        _choice = word;
        // Leaving CHOICE under the lock lets one answer through per question: after a "keep" the
        // phase is SAVING, so a second "keep" is refused.
        set_phase_locked(word == "recap" ? WORKING : SAVING);
    }
    // Set after _choice is stored, so the woken _ask_and_process finds the word in place.
    _choice_event.set();
    return op_ok();
}

}  // namespace quillora::controller
