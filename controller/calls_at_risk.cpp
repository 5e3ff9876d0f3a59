// Calls that the end of the program or a full disk would otherwise cost: a WAV held until there is
// room for it, a call ended and saved before the program goes, a screen recording that stops early.
#include <exception>

#include "controller/controller.h"
#include "engine/foundation/log.h"
#include "engine/foundation/ui_strings.h"

namespace quillora::controller {

using foundation::_log;

namespace {

constexpr double VIDEO_WAIT_SECONDS = 120.0;

}  // namespace

void Controller::hold_for_retry(std::shared_ptr<StoppedCall> call, const std::string& why) {
    _log.warning("No room for the WAV of %s (%s): the call is held until it can be saved", call->ts.c_str(),
                 why.c_str());
    // The raw video is complete before the page offers to try again.
    if (call->video) call->video->wait(VIDEO_WAIT_SECONDS);
    {
        std::lock_guard lock(_lock);
        if (!call->claim) call->claim = ts_claim_;
        held_call_ = std::move(call);
    }
    clear_recorders();
    audio_settled_.set();
    _fail(foundation::S("err_disk_full"));
}

OpResult Controller::retry_save() {
    std::shared_ptr<StoppedCall> call;
    {
        std::lock_guard lock(_lock);
        if (phase.load() != ERROR || !held_call_) return op_refused();
        call = std::move(held_call_);
        held_call_ = nullptr;
        set_phase_locked(SAVING);
        step = "saving";
        error.clear();
        audio_settled_.clear();
    }
    std::string failure;
    if (_start_session_worker("_save_call", [this, call] {
            const common::SetOnExit settled(audio_settled_);
            _save_call(call);
        }, &failure)) return op_ok();
    {
        std::lock_guard lock(_lock);
        held_call_ = call;
    }
    audio_settled_.set();
    _fail("Errore imprevisto: " + failure);
    return op_error("Errore imprevisto: " + failure);
}

void Controller::finish_before_exit(double limit_seconds) {
    try {
        stop();  // refused unless a call is being recorded
        if (!audio_settled_.wait_for(limit_seconds))
            _log.warning("The call was not saved within %.0f s; its spool is saved at the next start", limit_seconds);
    } catch (const std::exception& e) {
        _log.error("could not end the call before the program's end: %s", e.what());
    }
}

void Controller::note_video_stopped_locked() {
    if (!_video || video_stopped_ || !_video->ended()) return;
    video_stopped_ = true;
    notice = "video_stopped";
    const std::optional<std::string> why = _video->error();
    _log.warning("The screen recording stopped on its own: %s", why && !why->empty() ? why->c_str() : "no error reported");
}

}  // namespace quillora::controller
