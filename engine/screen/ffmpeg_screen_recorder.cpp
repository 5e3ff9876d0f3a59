/*
 * Runs one ffmpeg child on a background thread and collects what is needed to cut its video
 * afterwards. start() launches the thread, which builds the command, spawns ffmpeg, follows its
 * progress output and waits for its exit. pause() and resume() only note clock readings, as ffmpeg
 * records on. Callers and thread meet in a shared State, through its mutex, two events and an
 * atomic flag. A stop is a "q" on ffmpeg's input, with a kill if it overstays.
 */
#include "engine/screen/ffmpeg_screen_recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/common/clock.h"
#include "engine/common/event.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/process.h"
#include "engine/common/python_number.h"
#include "engine/common/text.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/log.h"
#include "engine/screen/command_text.h"
#include "engine/foundation/threads.h"
#include "engine/foundation/tool_discovery.h"
#include "engine/screen/ddagrab_output_match.h"
#include "engine/screen/ffmpeg_capture_command.h"
#include "engine/screen/ffmpeg_merge_plan.h"
#include "engine/screen/ffmpeg_probe.h"
#include "engine/screen/ffmpeg_progress.h"
#include "engine/screen/kept_merge_inputs.h"
#include "engine/screen/monitor_lookup.h"

namespace quillora::screen {

using common::monotonic_seconds;
using foundation::_log;

namespace {

constexpr double KILL_WAIT_SECONDS = 10.0;
constexpr size_t ERROR_TAIL_CHARS = 600;
constexpr int PROGRESS_POLL_MS = 250;

// Creates the file readable by its owner alone, or empties an existing one. A failure throws,
// which run() turns into the recorder's error text.
common::UniqueFd open_truncated(const std::filesystem::path& path) {
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    return fd;
}

// A negative time becomes zero, so a deadline that has already passed gives a wait of no length.
std::chrono::milliseconds millis(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000));
}

}  // namespace

// Owned jointly by the recorder object and its thread, so it outlives whichever ends first. The
// const fields, the events and `started` are used without the mutex.
struct FfmpegScreenRecorder::State {
    State(std::filesystem::path path, int monitor_, int fps_)
        : output_path(std::move(path)), monitor(monitor_), fps(fps_), progress(fps_) {}

    const std::filesystem::path output_path;
    const int monitor;
    const int fps;

    common::Event stop_requested;
    common::Event finished;
    std::atomic<bool> started = false;

    mutable std::mutex mutex;  // guards everything below
    // Filled once by the recorder thread and not reset, so the pointer that record() takes to the
    // child stays valid outside the lock.
    std::optional<common::Child> proc;
    bool child_exited = false;
    // Time of the first stop request; repeated requests do not push the deadline back.
    std::optional<double> stop_requested_at;
    std::optional<std::string> error;
    FfmpegProgress progress;
    std::vector<PauseInterval> pauses;
    std::optional<std::filesystem::path> kept_path;  // where the merge inputs are kept, once asked
    std::optional<double> kept_origin;
    bool kept_changed = false;
    bool kept_first_frame = false;  // the kept file has the first frame

    // Writes the kept merge inputs when they changed since the last write. On the reader thread.
    void keep_merge_inputs_if_changed() {
        std::filesystem::path path;
        KeptMergeInputs inputs;
        {
            // Copies everything under the lock and writes after releasing it, so a slow disk does
            // not hold up pause() or a caller asking for figures.
            std::lock_guard lock(mutex);
            if (!kept_path) return;
            const std::optional<double> first_frame = progress.first_frame_wall();
            // The first frame's time triggers a write when it first appears. Later refinements of
            // the estimate do not; they go to disk with the next pause, resume or new path.
            if (!kept_changed && kept_first_frame == first_frame.has_value()) return;
            // Cleared before the write, so a change that arrives during it sets the flag again and
            // is written on the next pass.
            kept_changed = false;
            kept_first_frame = first_frame.has_value();
            path = *kept_path;
            inputs = {first_frame, kept_origin, pauses, fps};
        }
        try {
            write_kept_merge_inputs(path, inputs);
        } catch (const std::exception& e) {
            _log.warning("FfmpegScreenRecorder: cannot keep the merge inputs: %s", e.what());
        }
    }

    void set_error(std::string text) {
        std::lock_guard lock(mutex);
        error = std::move(text);
    }

    void request_stop() {
        // The event is set before the lock is taken, and record() stores the child before it
        // checks the event. So a stop that comes during the spawn is seen by at least one side:
        // either `proc` is found here, or record() calls this function again.
        stop_requested.set();
        std::lock_guard lock(mutex);
        if (!stop_requested_at) stop_requested_at = monotonic_seconds();
        if (proc && !child_exited) proc->write_stdin("q");  // a child that just died: ignored
    }

    std::optional<double> stop_deadline() const {
        std::lock_guard lock(mutex);
        if (!stop_requested_at) return std::nullopt;
        return *stop_requested_at + STOP_GRACE_SECONDS;
    }

    std::optional<platform::MonitorRect> monitor_geometry() const {
        try {
            return monitor_entry(platform::list_monitors(), monitor);
        } catch (const std::exception& e) {
            _log.warning("FfmpegScreenRecorder: monitor geometry unavailable: %s", e.what());
            return std::nullopt;
        }
    }

    std::vector<std::string> build_cmd(const std::string& ffmpeg) const {
        CaptureCommandInput in;
        in.ffmpeg = ffmpeg;
        in.caps = _ffmpeg_caps(ffmpeg);
        in.geometry = monitor_geometry();
        // Asking for the output may start probe processes, so it is left out for a build without
        // ddagrab.
        if (in.caps.ddagrab) in.ddagrab_output = _ddagrab_output_for(ffmpeg, monitor, in.geometry);
        in.display = platform::desktop_display_name();
        in.fps = fps;
        in.output_path = output_path.string();
        CaptureCommand cmd = build_capture_command(in);
        // The log lines dereference the output index or the geometry, so they depend on a chosen
        // source having its value present.
        switch (cmd.source) {
            case CaptureSource::Ddagrab:
                _log.info("FfmpegScreenRecorder: ddagrab output %d (monitor %d)", *in.ddagrab_output, monitor);
                break;
            case CaptureSource::Gdigrab:
                _log.info("FfmpegScreenRecorder: gdigrab %s (monitor %d)", describe(*in.geometry).c_str(), monitor);
                break;
            case CaptureSource::X11grab:
                _log.info("FfmpegScreenRecorder: x11grab %s (monitor %d)", describe(*in.geometry).c_str(), monitor);
                break;
        }
        // A member of a local is not moved implicitly on return; without std::move the vector
        // would be copied.
        return std::move(cmd.argv);
    }

    // Reads progress lines until ffmpeg closes its output. False when ffmpeg was still writing
    // STOP_GRACE_SECONDS after the stop request (it ignored "q"): the caller then kills it.
    bool follow_progress(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            // Checked on each turn, even while output keeps coming, so a busy ffmpeg cannot outrun
            // the deadline.
            if (auto deadline = stop_deadline(); deadline && monotonic_seconds() > *deadline) return false;
            keep_merge_inputs_if_changed();
            // The time limit on the poll lets the loop notice deadlines and changed merge inputs
            // while ffmpeg is silent. A closed pipe also wakes it, and the read then returns 0.
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, PROGRESS_POLL_MS);
            if (ready < 0 && errno != EINTR) return true;
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Taken right after the read, because the first-frame estimate subtracts from it; time
            // spent on parsing or waiting for the lock would make the estimate late. Lines from
            // one read share it.
            const double now = monotonic_seconds();
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            // Hands over complete lines and keeps the rest: "frame=3\nout_ti" passes on "frame=3"
            // and leaves "out_ti" for the next read. The lock is taken per line, so other threads
            // wait only briefly.
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                std::lock_guard lock(mutex);
                progress.on_line(std::string_view(pending).substr(0, end), now);
            }
        }
        // The last line may have come without a line end.
        if (!pending.empty()) {
            std::lock_guard lock(mutex);
            progress.on_line(pending, monotonic_seconds());
        }
        return true;
    }

    // Waits for the child to exit, killing it when it overstays; its exit code.
    int finish_child(common::Child& child, bool output_closed) {
        std::optional<int> rc;
        // A child that closed its output gets what is left of the grace time: 25 s if the stop was
        // 5 s ago, the full 30 s if no stop was asked for. If it was still writing at the
        // deadline, the wait is skipped and the kill comes at once.
        if (output_closed) {
            const auto deadline = stop_deadline();
            rc = child.wait_for(millis(deadline ? *deadline - monotonic_seconds() : STOP_GRACE_SECONDS));
        }
        if (!rc) {
            _log.warning("FfmpegScreenRecorder: ffmpeg did not quit, killing it");
            child.kill_group();
            rc = child.wait_for(millis(KILL_WAIT_SECONDS));
        }
        std::lock_guard lock(mutex);
        // Set before the possible throw, so that request_stop() no longer writes to this child in
        // either case.
        child_exited = true;
        if (!rc) throw std::runtime_error("ffmpeg did not exit after being killed");
        return *rc;
    }

    void record(const std::string& ffmpeg, const std::filesystem::path& err_path) {
        const std::vector<std::string> cmd = build_cmd(ffmpeg);
        // Building the command can run probes that take seconds. A stop that came meanwhile ends
        // the run here, with no child started and no error set.
        if (stop_requested.is_set()) return;
        _log.info("FfmpegScreenRecorder: %s", joined_arguments(cmd).c_str());
        // Held open (and marked in use) for the whole run: a later start sweeps the file away only
        // if this run dies before removing it.
        const common::InUseMark err_file(open_truncated(err_path));

        common::SpawnOptions options;
        options.argv = cmd;
        options.stdin_mode = common::StreamMode::Pipe;
        options.stdout_mode = common::StreamMode::Pipe;
        // Nothing reads stderr during the run, and a pipe that filled up would block ffmpeg; a
        // file takes any amount.
        options.stderr_mode = common::StreamMode::File;
        options.stderr_file = err_path;
        options.niceness = 10;
        common::Child* child = nullptr;
        {
            // Spawned outside the lock so that other threads do not wait for the process to start.
            auto spawned = common::Child::spawn(options);
            std::lock_guard lock(mutex);
            child = &proc.emplace(std::move(spawned));
        }
        if (stop_requested.is_set()) request_stop();  // a stop that came while ffmpeg was starting

        const bool output_closed = follow_progress(child->stdout_fd());
        // The last progress lines may have brought the first frame's time after the loop's final
        // check.
        keep_merge_inputs_if_changed();
        const int rc = finish_child(*child, output_closed);
        const int frame_count = frames();
        // A failing exit code counts as an error only if no frame was reported; otherwise it is
        // just logged.
        if (rc != 0 && frame_count == 0)
            set_error("ffmpeg rc=" + std::to_string(rc) + ": " +
                      common::utf8_last_chars(common::read_file_lossy(err_path), ERROR_TAIL_CHARS));
        const auto ff = first_frame_wall();
        _log.info("FfmpegScreenRecorder: done rc=%s frames=%d first_frame_wall=%s", std::to_string(rc).c_str(), frame_count,
                  (ff ? common::python_float_repr(*ff) : std::string("None")).c_str());
    }

    int frames() const {
        std::lock_guard lock(mutex);
        return progress.frames();
    }

    std::optional<double> first_frame_wall() const {
        std::lock_guard lock(mutex);
        return progress.first_frame_wall();
    }

    void run() {
        const auto ffmpeg = foundation::find_ffmpeg();
        if (!ffmpeg) {
            set_error("ffmpeg non trovato");
            return;
        }
        auto err_path = output_path;
        // For "rec/a.mkv" this is "rec/a.ffmpeg.txt", beside the video.
        err_path.replace_extension(".ffmpeg.txt");
        try {
            record(ffmpeg->string(), err_path);
        } catch (const std::exception& e) {
            set_error(e.what());
            _log.exception("FfmpegScreenRecorder error: %s", e.what());
        }
        // Reached after success and failure alike, so ffmpeg's last words are logged both ways.
        // The file may not exist, hence the silent catch, and removal reports through an error
        // code instead of throwing.
        try {
            const std::string text = common::trim(common::read_file_lossy(err_path));
            if (!text.empty())
                _log.info("FfmpegScreenRecorder stderr: %s", common::utf8_last_chars(text, ERROR_TAIL_CHARS).c_str());
        } catch (const std::exception&) {
        }
        std::error_code ignored;
        std::filesystem::remove(err_path, ignored);
    }
};

FfmpegScreenRecorder::FfmpegScreenRecorder(const std::filesystem::path& output_path, int monitor, int fps)
    : state_(std::make_shared<State>(std::filesystem::path(output_path).replace_extension(".mkv"), monitor, fps)) {}

// Does not wait: the thread holds its own share of the state and finishes the file after the
// recorder is gone.
FfmpegScreenRecorder::~FfmpegScreenRecorder() {
    if (state_->started) state_->request_stop();
}

void FfmpegScreenRecorder::start() {
    // The exchange lets exactly one caller launch the thread; later calls do nothing.
    if (state_->started.exchange(true)) return;
    foundation::start_background_thread("ffmpeg-screen-recorder", [state = state_] {
        // Its destructor sets the event on each way out of the thread function, exceptions
        // included, so wait() is not left blocking until its timeout.
        struct Finished {
            State& s;
            ~Finished() { s.finished.set(); }
        } finished{*state};
        state->run();
    });
}

void FfmpegScreenRecorder::pause() {
    std::lock_guard lock(state_->mutex);
    state_->pauses.push_back({monotonic_seconds(), std::nullopt});
    state_->kept_changed = true;
}

void FfmpegScreenRecorder::resume() {
    std::lock_guard lock(state_->mutex);
    // Without an open pause the list stays as it is.
    if (!state_->pauses.empty() && !state_->pauses.back().end) state_->pauses.back().end = monotonic_seconds();
    state_->kept_changed = true;
}

// Only notes the request; the reader thread does the writing on its next pass, so nothing reaches
// disk before start().
void FfmpegScreenRecorder::keep_merge_inputs(const std::filesystem::path& path, std::optional<double> audio_origin) {
    std::lock_guard lock(state_->mutex);
    state_->kept_path = path;
    state_->kept_origin = audio_origin;
    state_->kept_changed = true;
}

void FfmpegScreenRecorder::request_stop() { state_->request_stop(); }

void FfmpegScreenRecorder::wait(double timeout_seconds) {
    // Without the check, waiting on a recorder that was not started would take the whole timeout.
    // A return does not say that ffmpeg has ended; ended() does.
    if (state_->started) state_->finished.wait_for(timeout_seconds);
}

bool FfmpegScreenRecorder::ended() const { return state_->started && state_->finished.is_set(); }

std::optional<std::string> FfmpegScreenRecorder::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

const std::filesystem::path& FfmpegScreenRecorder::output_path() const { return state_->output_path; }

// The current clock closes an open pause for this plan alone. The stored pause stays open, so a
// later call gives a longer cut.
MergePlan FfmpegScreenRecorder::merge_plan(std::optional<double> audio_origin) {
    std::lock_guard lock(state_->mutex);
    return ffmpeg_merge_plan(state_->progress.first_frame_wall(), state_->pauses, audio_origin, monotonic_seconds(),
                             state_->fps);
}

int FfmpegScreenRecorder::monitor() const { return state_->monitor; }
int FfmpegScreenRecorder::fps() const { return state_->fps; }
int FfmpegScreenRecorder::frames() const { return state_->frames(); }
std::optional<double> FfmpegScreenRecorder::first_frame_wall() const { return state_->first_frame_wall(); }

}  // namespace quillora::screen
