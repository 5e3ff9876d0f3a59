/*
 * Builds the controller and answers the page's repeated question of what the call is doing. The
 * constructor takes its services, client and CPU meter once; after that, `snapshot` gathers phase,
 * step, levels, time and CPU under one hold of `_lock`, calling `elapsed` and `_cpu_percent`,
 * which rely on that hold. Reading has effects: a snapshot uses up the pending notice and may
 * record that the screen video stopped. `ack` and `_set_step` change the same fields under the
 * same lock, so a snapshot sees their changes whole.
 */
#include "controller/controller.h"

#include <algorithm>

#include "controller/archive_file_text.h"
#include "engine/common/clock.h"
#include "engine/common/python_number.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/foundation/log.h"
#include "engine/recap/openai_client.h"

namespace quillora::controller {

using foundation::_log;

namespace {

// A CPU figure is served this long before the process tree is read again.
constexpr double CPU_SAMPLE_SECONDS = 2.0;

}  // namespace

Controller::Controller() : Controller(real_session_services()) {}

Controller::Controller(SessionServices services) : services_(std::move(services)) {
    // No call waits for its WAV yet, so the event starts out set; a wait on it before the first
    // recording would otherwise block.
    audio_settled_.set();
    client = services_.make_client();  // a failure here ends the construction
    try {
        _proc = services_.open_cpu_meter();
    } catch (...) {
        // The meter is optional: without it `_cpu_percent` answers nothing and recording works as
        // usual.
        _proc = nullptr;
    }
    if (_proc) {
        try {
            _proc->sample_percent();  // so that the first real sample measures from now
        } catch (...) {
        }
    }
}

bool Controller::busy() const { return is_busy_phase(phase.load()) || call_held_.load(); }

double Controller::elapsed() const {
    const Phase now_phase = phase.load();
    if ((now_phase != RECORDING && now_phase != PAUSED) || _rec_start == 0.0) return 0.0;
    const double now = common::monotonic_seconds();
    // During a pause the running part grows as fast as `now`, which freezes the result. Start 100,
    // 5 s paused earlier, pause begun at 130: at 140 the pauses total 15 and the result is 25, the
    // same as at 130.
    const double paused = _paused_total + (_pause_t0 && *_pause_t0 != 0.0 ? now - *_pause_t0 : 0.0);
    return std::max(0.0, now - _rec_start - paused);
}

std::optional<double> Controller::_cpu_percent() {
    if (!_proc) return std::nullopt;
    const auto [last_t, last_value] = _cpu_cache;
    const double now = common::monotonic_seconds();
    // The cache starts without a value, so the first call samples whatever the clock reads.
    if (now - last_t < CPU_SAMPLE_SECONDS && last_value) return last_value;
    std::optional<double> value;
    try {
        const double total = _proc->sample_percent();
        const int processors = _proc->logical_processors();
        // The tree's total is spread over the processors: 250 on 8 gives 31.25, served as 31.2
        // because ties go to the even digit. A count of zero or less divides by 1.
        value = common::round_half_even(total / (processors > 0 ? processors : 1), 1);
    } catch (...) {
        value = std::nullopt;
    }
    _cpu_cache = {now, value};
    return value;
}

Snapshot Controller::snapshot() {
    std::lock_guard lock(_lock);
    const std::shared_ptr<AudioCapture> rec = _recorder;
    const Phase current = phase.load();
    const bool live_levels = rec && current == RECORDING;
    // Must precede the next line: it may set a notice of its own, and an interrupted call's notice
    // is taken only when none is due.
    if (current == RECORDING || current == PAUSED) note_video_stopped_locked(true);
    const nlohmann::ordered_json notice_args = take_interrupted_call_notice_locked();
    const auto level = [&](double value) -> nlohmann::ordered_json {
        if (!live_levels) return 0;
        return common::round_half_even(value, 3);
    };
    Snapshot snap{
        {"phase", std::string(phase_word(current))},
        {"step", step},
        {"step_i", step_i},
        {"step_n", step_n},
        {"error", error},
        {"notice", notice},
        {"elapsed", common::round_half_even(elapsed(), 1)},
        {"level_call", level(live_levels ? rec->level_lb() : 0.0)},
        {"level_mic", level(live_levels ? rec->level_mic() : 0.0)},
        {"video", _video != nullptr && !video_stopped_at_},
        {"session", session && !session->empty() ? *session : nlohmann::ordered_json(nullptr)},
        {"result_ts", result_ts},
        {"has_key", client != nullptr},
    };
    if (current == RECORDING || current == PAUSED) {
        snap["spool_safe"] = !rec || rec->spool_safe();
        const std::optional<double> cpu = _cpu_percent();
        snap["cpu"] = cpu ? nlohmann::ordered_json(*cpu) : nlohmann::ordered_json(nullptr);
    }
    if (current == ERROR && held_call_) {
        snap["retry_save"] = true;
        snap["save_attempts"] = held_call_->failed_saves;
    }
    if (!notice_args.is_null()) snap["notice_args"] = notice_args;
    notice.clear();
    return snap;
}

void Controller::ack() {
    std::lock_guard lock(_lock);
    const Phase current = phase.load();
    // A held call keeps its error, since going idle here would hide the only state from which it
    // can be saved or discarded.
    if ((current != DONE && current != ERROR) || held_call_) return;
    set_phase_locked(IDLE);
    error.clear();
    step.clear();
}

void Controller::_set_step(const std::string& new_step, int i, int n) {
    std::lock_guard lock(_lock);
    step = new_step;
    step_i = i;
    step_n = n;
}

std::string Controller::_ts_label(const std::string& ts) { return common::session_date_label(ts); }

std::string Controller::_read(const std::optional<std::filesystem::path>& path) {
    if (!path || path->empty()) return "";
    try {
        return archive_text(common::read_file_bytes(*path));
    } catch (...) {
        // A failed read looks the same as an empty file to the caller.
        return "";
    }
}

void Controller::push_status(const std::string& ts, const std::string& state, const std::optional<std::string>& recap,
                             const std::optional<std::string>& failure) const {
    if (services_.push_status) services_.push_status(ts, state, recap, failure);
}

}  // namespace quillora::controller
