// Calls that the end of the program or a full disk would otherwise cost: a WAV that takes its spool's
// room, a WAV held until there is room for it, a call ended and saved before the program goes, a
// screen recording that stops early.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include "controller/controller.h"
#include "engine/common/disk_space.h"
#include "engine/foundation/log.h"
#include "engine/foundation/ui_strings.h"
#include "engine/screen/kept_merge_inputs.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

constexpr double VIDEO_WAIT_SECONDS = 120.0;
constexpr std::uintmax_t WAV_HEADER_BYTES = 44;
// Room beyond the WAV's own bytes that a file system may take for it (blocks, metadata).
constexpr std::uintmax_t WAV_ROOM_MARGIN_BYTES = 64 * 1024;

std::uintmax_t free_bytes(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    return ec ? 0 : space.available;
}

}  // namespace

std::optional<fs::path> Controller::write_call_wav(StoppedCall& call, std::string& no_room) {
    const fs::path folder = services_.recordings_dir();
    const std::uintmax_t wav_bytes = WAV_HEADER_BYTES + call.audio.size() * sizeof(std::int16_t);
    const auto attempt = [&]() -> std::optional<fs::path> {
        try {
            return save_session_wav(call.audio, call.ts);
        } catch (const std::exception& e) {
            if (!common::failed_for_want_of_space(folder, wav_bytes, e.what())) throw;
            no_room = e.what();
            return std::nullopt;
        }
    };
    if (std::optional<fs::path> written = attempt()) return written;
    // The whole call is in memory; its spool is only a copy against a run that dies, and its room
    // goes to the WAV when that makes the WAV fit. Otherwise the spool stays with the held call.
    const std::uintmax_t spool = call.recorder ? call.recorder->spool_bytes() : 0;
    if (spool == 0 || free_bytes(folder) + spool < wav_bytes + WAV_ROOM_MARGIN_BYTES) return std::nullopt;
    _log.warning("No room for the WAV of %s: its spool (%lld bytes) gives up its room", call.ts.c_str(),
                 static_cast<long long>(spool));
    call.recorder->discard_spool();
    std::optional<fs::path> written = attempt();
    if (!written) _log.warning("The WAV of %s still finds no room: the call is held in memory only", call.ts.c_str());
    return written;
}

void Controller::set_held_call_locked(std::shared_ptr<StoppedCall> call) {
    call_held_.store(call != nullptr);
    held_call_ = std::move(call);
}

void Controller::hold_for_retry(std::shared_ptr<StoppedCall> call, const std::string& why) {
    ++call->failed_saves;
    _log.warning("No room for the WAV of %s (%s): the call is held until it can be saved", call->ts.c_str(),
                 why.c_str());
    // The raw video is complete before the page offers to try again.
    if (call->video) call->video->wait(VIDEO_WAIT_SECONDS);
    {
        std::lock_guard lock(_lock);
        if (!call->claim) call->claim = ts_claim_;
        set_held_call_locked(std::move(call));  // before the phase leaves "saving": busy throughout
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
        call = held_call_;
        set_phase_locked(SAVING);  // before the call is let go: busy throughout
        set_held_call_locked(nullptr);
        step = "saving";
        error.clear();
        audio_settled_.clear();
    }
    std::string failure;
    if (_start_session_worker("_save_call", [this, call] { _save_call(call); }, &failure)) return op_ok();
    {
        std::lock_guard lock(_lock);
        set_held_call_locked(call);
    }
    audio_settled_.set();
    _fail("Errore imprevisto: " + failure);
    return op_error("Errore imprevisto: " + failure);
}

bool Controller::discard_held_call() {
    std::shared_ptr<StoppedCall> call;
    {
        std::lock_guard lock(_lock);
        if (phase.load() != ERROR || !held_call_) return false;
        call = held_call_;
        set_phase_locked(IDLE);
        set_held_call_locked(nullptr);
        session.reset();
        error.clear();
        step.clear();
        notice = "discarded";
    }
    // The call's timestamp stays claimed (by call) until its files are gone.
    if (call->recorder) call->recorder->discard_spool();
    if (call->video) {
        std::error_code ec;
        fs::remove(call->video->output_path(), ec);
    }
    screen::remove_kept_merge_inputs(services_.recordings_dir(), call->ts);
    _log.info("The held call %s was discarded by the user", call->ts.c_str());
    push_status(call->ts, "discarded");
    return true;
}

void Controller::finish_before_exit(double limit_seconds) {
    try {
        stop();  // refused unless a call is being recorded
        if (retry_save()["ok"] == true) _log.info("The held call is tried once more before the program ends");
        if (!audio_settled_.wait_for(limit_seconds))
            _log.warning("The call was not saved within %.0f s; its spool is saved at the next start", limit_seconds);
    } catch (const std::exception& e) {
        _log.error("could not end the call before the program's end: %s", e.what());
    }
}

void Controller::note_video_stopped_locked(bool tell_user) {
    if (!_video || video_stopped_at_ || !_video->ended()) return;
    video_stopped_at_ = elapsed();
    if (tell_user) notice = "video_stopped";
    const std::optional<std::string> why = _video->error();
    _log.warning("The screen recording stopped on its own: %s", why && !why->empty() ? why->c_str() : "no error reported");
}

}  // namespace quillora::controller
