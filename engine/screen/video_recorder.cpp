/*
 * Records a monitor by grabbing frames on one thread and writing them to an mp4v file on another.
 * The capture loop keeps replacing a single latest frame, and the writer loop takes whatever is
 * there at a steady pace, so a slow grab repeats a picture instead of stalling the video. Both
 * threads work on a shared State, steered by its stop and pause events. When writing ends, the
 * measured frame rate is stored there, and merge_plan passes it on so that the merge can give the
 * video its real length.
 */
#include "engine/screen/video_recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/common/clock.h"
#include "engine/common/event.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"
#include "engine/screen/monitor_lookup.h"
#include "engine/screen/mp4v_writer.h"
#include "platform/screen_grab.h"

namespace quillora::screen {

using common::monotonic_seconds;
using Frame = std::shared_ptr<const BgrImage>;

namespace {

constexpr double FIRST_FRAME_TIMEOUT_SECONDS = 15.0;
constexpr double PAUSED_GRAB_SLEEP_SECONDS = 0.1;
constexpr double PAUSED_WRITE_SLEEP_SECONDS = 0.05;
constexpr double BACKLOG_LIMIT_SECONDS = 2.0;
constexpr double STOP_JOIN_SECONDS = 120.0;

void sleep_seconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Frame frame_from(const platform::BgraImageView& image) { return std::make_shared<const BgrImage>(bgr_from_bgra(image)); }

}  // namespace

// Held by shared_ptr by the recorder and by both threads, so the threads can finish their work
// after the recorder is destroyed.
struct VideoRecorder::State {
    State(std::filesystem::path path, int fps_, int monitor_)
        : output_path(std::move(path)), fps(fps_), monitor(monitor_) {}

    const std::filesystem::path output_path;
    const int fps;
    const int monitor;

    common::Event stop_event, pause_event, first_frame_event;
    // Each is set when its thread ends, with or without an error; waiting on them takes the place
    // of joining the threads.
    common::Event capture_done, writer_done;
    std::atomic<bool> started = false;

    mutable std::mutex frame_lock;  // guards latest_frame only, just to swap or read the reference
    Frame latest_frame;

    mutable std::mutex error_lock;
    std::optional<std::string> error;

    std::atomic<int> frame_count = 0;
    std::atomic<double> actual_elapsed = 0.0;

    void set_error(std::string text) {
        std::lock_guard lock(error_lock);
        error = std::move(text);
    }

    bool has_error() const {
        std::lock_guard lock(error_lock);
        return error && !error->empty();
    }

    Frame latest() const {
        std::lock_guard lock(frame_lock);
        return latest_frame;
    }

    // 400 frames over 62.5 s give 6.4. The elapsed time is stored only when writing ends, so until
    // then, or with fewer than two frames, the answer is the nominal rate.
    double actual_fps() const {
        const int count = frame_count;
        const double elapsed = actual_elapsed;
        if (count > 1 && elapsed > 0) return count / elapsed;
        return fps;
    }

    void capture_loop() {
        try {
            // Grabs at up to twice the video's rate, so the writer finds a recent picture: at 8
            // fps, one every 0.0625 s.
            const double grab_interval = 1.0 / (fps * 2);
            const auto grabber = platform::open_screen_grabber();
            const platform::MonitorRect rect = monitor_entry(grabber->monitors(), monitor);
            while (!stop_event.is_set()) {
                if (pause_event.is_set()) {
                    sleep_seconds(PAUSED_GRAB_SLEEP_SECONDS);
                    continue;
                }
                const double t0 = monotonic_seconds();
                Frame frame = frame_from(grabber->grab(rect));
                {
                    std::lock_guard lock(frame_lock);
                    // The swap moves the old picture into frame, which lives outside this block,
                    // so its memory is not freed while the lock is held.
                    latest_frame.swap(frame);
                }
                first_frame_event.set();
                // The time the grab took is subtracted; when it exceeds the interval, the result
                // is negative and sleep_seconds does not sleep.
                sleep_seconds(grab_interval - (monotonic_seconds() - t0));
            }
        } catch (const std::exception& e) {
            set_error(e.what());
            // Wakes a writer still waiting for its first frame. The error is stored before that,
            // so the writer finds the real reason and does not put its general text over it.
            first_frame_event.set();
        }
    }

    void writer_loop() {
        if (!first_frame_event.wait_for(FIRST_FRAME_TIMEOUT_SECONDS)) {
            if (!has_error()) set_error("Nessun frame catturato (timeout)");
            return;
        }
        const Frame first = latest();
        if (!first) {
            if (!has_error()) set_error("Cattura schermo fallita");
            return;
        }
        try {
            // The first frame fixes the size of the video for the whole recording.
            write_frames(first->height, first->width);
        } catch (const std::exception& e) {
            set_error(e.what());
        }
    }

    // Writes the latest frame each time the schedule falls due, and keeps the times needed for the
    // real frame rate. Pauses are noticed by polling: their length is added to paused_total at the
    // resume.
    void write_frames(int h, int w) {
        const auto writer = open_mp4v_writer(output_path, fps, w, h);
        if (!writer) {
            set_error("Impossibile aprire VideoWriter su " + output_path.string());
            return;
        }
        const double frame_duration = 1.0 / fps;
        double next_frame = monotonic_seconds();
        std::optional<double> t_first, pause_t0;
        double t_last = 0.0, paused_total = 0.0, paused_at_last_frame = 0.0;

        while (!stop_event.is_set()) {
            if (pause_event.is_set()) {
                if (!pause_t0) pause_t0 = monotonic_seconds();
                sleep_seconds(PAUSED_WRITE_SLEEP_SECONDS);
                continue;
            }
            if (pause_t0) {
                // The schedule restarts at the resume, so no frame stands for paused time.
                paused_total += monotonic_seconds() - *pause_t0;
                pause_t0.reset();
                next_frame = monotonic_seconds();
            }
            const double now = monotonic_seconds();
            if (now < next_frame) {
                // Sleeps for at most one frame, so a stop or pause is noticed soon.
                sleep_seconds(std::min(frame_duration, next_frame - now));
                continue;
            }
            const Frame frame = latest();
            // A picture of another size, as after a change of display resolution, is left out; the
            // schedule still moves on, and the missing frame lowers the measured rate.
            if (frame && frame->height == h && frame->width == w) {
                writer->write(*frame);
                if (!t_first) t_first = now;
                t_last = now;
                // Remembers the pauses up to this frame only. A pause after the last frame lies
                // outside t_last - t_first and must not be subtracted from it.
                paused_at_last_frame = paused_total;
                ++frame_count;
            }
            // Steps from the planned time, not from now, so small delays are caught up. At 8 fps,
            // a frame due at 50.0 but written at 50.3 sets the next to 50.125, which is written at
            // once. Written at 53.0, it would be 2.875 s behind, over the limit, so the backlog is
            // dropped and the next is due at 53.125.
            next_frame += frame_duration;
            if (now - next_frame > BACKLOG_LIMIT_SECONDS) next_frame = now + frame_duration;
        }

        if (t_first && frame_count > 1) {
            // First frame at 100 s, a pause from 110 to 115, last frame at 120: 20 - 5 = 15 s of
            // recording.
            actual_elapsed = (t_last - *t_first) - paused_at_last_frame;
            foundation::_log.info("VideoRecorder: %d frames in %.2fs \u2192 actual_fps=%.4f (nominal %d)",
                                  frame_count.load(), actual_elapsed.load(), actual_fps(), fps);
        }
        // Happens before the thread sets writer_done, so a set writer_done means the file has been
        // closed. If an exception skips this line, the writer's destructor closes it.
        writer->close();
    }
};

namespace {

// Runs body on a background thread and sets done when it ends, however it ends.
void start_thread(const char* name, std::shared_ptr<VideoRecorder::State> state, common::Event& done,
                  void (VideoRecorder::State::*body)()) {
    // Capturing state by value keeps done alive, as it is a member of that state. The local Done
    // object sets it on leaving the lambda, also through an exception.
    foundation::start_background_thread(name, [state, &done, body] {
        struct Done {
            common::Event& event;
            ~Done() { event.set(); }
        } mark{done};
        ((*state).*body)();
    });
}

}  // namespace

VideoRecorder::VideoRecorder(const std::filesystem::path& output_path, int fps, int monitor)
    : state_(std::make_shared<State>(output_path, fps, monitor)) {}

// Asks the threads to stop but does not wait, so the file may still be being finished afterwards.
VideoRecorder::~VideoRecorder() { state_->stop_event.set(); }

// Resets the shared state before either thread runs. Threads of an earlier start must have ended
// by then: they use the same state, and clearing stop_event would let them carry on.
void VideoRecorder::start() {
    State& s = *state_;
    s.stop_event.clear();
    s.pause_event.clear();
    s.first_frame_event.clear();
    {
        std::lock_guard lock(s.error_lock);
        s.error.reset();
    }
    {
        std::lock_guard lock(s.frame_lock);
        s.latest_frame.reset();
    }
    s.frame_count = 0;
    s.actual_elapsed = 0.0;
    s.capture_done.clear();
    s.writer_done.clear();
    s.started = true;
    start_thread("video-capture", state_, s.capture_done, &State::capture_loop);
    start_thread("video-writer", state_, s.writer_done, &State::writer_loop);
}

void VideoRecorder::stop() {
    state_->stop_event.set();
    // Without a start no thread would ever set the events, and the waits below would run to their
    // full limit. Each wait has its own 120 s.
    if (!state_->started) return;
    state_->capture_done.wait_for(STOP_JOIN_SECONDS);
    state_->writer_done.wait_for(STOP_JOIN_SECONDS);
}

void VideoRecorder::request_stop() { state_->stop_event.set(); }

void VideoRecorder::wait(double timeout_seconds) {
    if (!state_->started) return;
    // The capture thread too: it may be inside a grab when the writer ends, and must not outlive the
    // recording (nor the display it grabs from).
    const double deadline = monotonic_seconds() + timeout_seconds;
    state_->writer_done.wait_for(timeout_seconds);
    // Both waits share one deadline: with a timeout of 10 s and a writer that needs 4, capture
    // gets the remaining 6.
    state_->capture_done.wait_for(std::max(0.0, deadline - monotonic_seconds()));
}

// Ask after the writer has ended, since before that fps_in is the nominal rate. Paused time has no
// frames in the video, so the plan needs no cuts; the audio origin is not used.
MergePlan VideoRecorder::merge_plan(std::optional<double>) {
    return MergePlan{{"mode", "legacy"}, {"fps_in", actual_fps()}};
}

void VideoRecorder::pause() { state_->pause_event.set(); }
void VideoRecorder::resume() { state_->pause_event.clear(); }

// Follows the writer alone, so the capture thread may still be inside a grab when this turns true.
bool VideoRecorder::ended() const { return state_->started && state_->writer_done.is_set(); }

std::optional<std::string> VideoRecorder::error() const {
    // Returns a copy made under the lock, because either thread may replace the text at the same
    // time.
    std::lock_guard lock(state_->error_lock);
    return state_->error;
}

double VideoRecorder::actual_fps() const { return state_->actual_fps(); }
const std::filesystem::path& VideoRecorder::output_path() const { return state_->output_path; }
int VideoRecorder::fps() const { return state_->fps; }
int VideoRecorder::monitor() const { return state_->monitor; }
int VideoRecorder::frame_count() const { return state_->frame_count; }

}  // namespace quillora::screen
