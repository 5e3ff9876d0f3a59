#include "engine/audio/capture_spool.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "engine/audio/capture_spool_file.h"
#include "engine/audio/spool_disk_file.h"
#include "engine/common/clock.h"
#include "engine/common/event.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"

namespace quillora::audio {

using foundation::_log;

namespace {

// What is taken is written in stretches of up to two seconds of each kind, each whole or not at all:
// as much of a backlog as the disk has room for is kept, the rest follows. An append of one interval
// (a little over a second) is one stretch.
constexpr int STRETCH_SECONDS = 2;
constexpr std::size_t STRETCH_SAMPLES = STRETCH_SECONDS * SAMPLE_RATE;
constexpr int STRETCHES_PER_APPEND = static_cast<int>(CaptureSpool::MAX_APPEND_SECONDS) / STRETCH_SECONDS;
constexpr std::uintmax_t WAV_HEADER_BYTES = 44;

// Why the spool does not keep up with the call; each change is logged once.
enum class Trouble { none, no_file, no_room, cannot_write };

struct Step {
    Trouble trouble = Trouble::none;
    std::string why;
};

}  // namespace

struct CaptureSpool::State {
    State(std::filesystem::path path_, std::shared_ptr<CaptureTap> tap_, std::shared_ptr<SpoolStatus> status_,
          SpoolPace pace_)
        : path(std::move(path_)), file_name(path.filename().string()), tap(std::move(tap_)),
          status(std::move(status_)), pace(pace_) {}

    const std::filesystem::path path;
    const std::string file_name;
    const std::shared_ptr<CaptureTap> tap;
    const std::shared_ptr<SpoolStatus> status;
    const SpoolPace pace;
    common::Event wake;

    enum class Ending { no, finishing, now };
    std::mutex take_mutex;  // guards what follows: one take at a time, none once the spool ends
    SpoolCursor cursor;
    Ending ending = Ending::no;
    std::deque<std::string> last;  // what finish took, for the writer
    bool last_reached_end = true;

    std::mutex file_mutex;  // guards what follows: the writer's appends and flushes, and a discard
    SpoolDiskFile file;
    bool discarded = false;

    // The writer thread's own (and the constructor's, before the writer starts).
    std::deque<std::string> unwritten;  // stretches taken and not written yet, oldest first
    bool reached_end = true;            // whether the last take left nothing of the capture behind
    Trouble trouble = Trouble::none;
    bool flush_failing = false;
    double last_flush = 0.0;

    const char* name() const { return file_name.c_str(); }

    // Takes what the tap holds after cursor as stretches of records, at most STRETCHES_PER_APPEND of
    // them; answers whether they reach its end. The caller holds take_mutex.
    bool take_locked(std::deque<std::string>& into) {
        for (int i = 0; i < STRETCHES_PER_APPEND; ++i) {
            CaptureBuffers part;
            const bool reached = tap->copy_since(cursor, STRETCH_SAMPLES, part);
            if (!part.loopback_buf.empty() || !part.mic_buf.empty()) {
                std::string bytes;
                append_spool_records(part, bytes);
                into.push_back(std::move(bytes));
            }
            if (reached) return true;
        }
        return false;
    }

    // Makes the file when there is none yet; why it cannot, if so. Takes file_mutex.
    std::optional<std::string> make_file() {
        std::lock_guard lock(file_mutex);
        if (discarded || file.is_open()) return std::nullopt;
        try {
            file = SpoolDiskFile(path);
        } catch (const std::system_error& e) {
            return e.code().message();
        }
        status->bytes.store(file.allocated_bytes());
        return std::nullopt;
    }

    // Writes the stretches not written yet, oldest first, while the room of the disk beyond what the
    // WAV of the call so far needs allows. Takes file_mutex.
    Step write_unwritten() {
        const std::uintmax_t wav_room = WAV_HEADER_BYTES + tap->track_samples() * sizeof(std::int16_t) + WAV_ROOM_MARGIN_BYTES;
        std::lock_guard lock(file_mutex);
        if (discarded || !file.is_open()) return {};
        std::error_code unknown;  // then available is the largest value: nothing is held back
        const std::uintmax_t available = std::filesystem::space(path.parent_path(), unknown).available;
        std::uintmax_t room = available > wav_room ? available - wav_room : 0;
        Step step;
        while (!unwritten.empty()) {
            const std::string& stretch = unwritten.front();
            if (stretch.size() > room) {
                step = {Trouble::no_room, std::to_string(available) + " bytes free, " + std::to_string(wav_room) +
                                              " kept for the WAV of the call so far"};
                break;
            }
            if (!file.append(stretch)) {
                step = {Trouble::cannot_write, std::strerror(errno)};
                break;
            }
            room -= stretch.size();
            unwritten.pop_front();
        }
        status->bytes.store(file.allocated_bytes());
        return step;
    }

    // Logs each change of trouble once.
    void note(const Step& step) {
        if (step.trouble == trouble) return;
        switch (step.trouble) {
        case Trouble::none:
            if (trouble == Trouble::no_file) _log.info("Recording spool %s made", name());
            else _log.info("Recording spool %s written again", name());
            break;
        case Trouble::no_file:
            _log.warning("Recording spool %s cannot be made yet (%s); trying again", name(), step.why.c_str());
            break;
        case Trouble::no_room:
            _log.warning("Recording spool %s held back to leave room for the WAV: %s", name(), step.why.c_str());
            break;
        case Trouble::cannot_write:
            _log.warning("Recording spool %s: cannot append (%s); trying again", name(), step.why.c_str());
            break;
        }
        trouble = step.trouble;
    }

    // A trouble is over only once the spool has caught up: progress through a backlog is none.
    void note_written(const Step& step) {
        if (step.trouble != Trouble::none || reached_end) note(step);
    }

    // Makes the file if need be; false (noted) when there is none to write to.
    bool ensure_file() {
        if (const auto why = make_file()) {
            note({Trouble::no_file, *why});
            return false;
        }
        if (trouble == Trouble::no_file) note({});
        return true;
    }

    // Tells the owner whether the spool holds the call up to now. Takes file_mutex.
    void publish() {
        std::lock_guard lock(file_mutex);
        if (discarded) return;
        status->safe.store(file.is_open() && trouble == Trouble::none && unwritten.empty() && reached_end);
    }

    // What is new, unless what was taken before still waits, written as the room allows.
    void append_new() {
        if (ensure_file()) {
            if (unwritten.empty()) {
                std::lock_guard lock(take_mutex);
                if (ending != Ending::no) return;
                reached_end = take_locked(unwritten);
            } else {
                reached_end = false;  // the capture went on meanwhile
            }
            note_written(write_unwritten());
        }
        publish();
    }

    // What finish took, after anything still waiting, then flushed.
    void append_last() {
        if (ensure_file()) {
            {
                std::lock_guard lock(take_mutex);
                for (std::string& stretch : last) unwritten.push_back(std::move(stretch));
                last.clear();
                reached_end = last_reached_end;
            }
            note_written(write_unwritten());
            flush(common::monotonic_seconds());
        }
        publish();
    }

    // Forces what was appended to the disk. Takes file_mutex.
    void flush(double now) {
        std::optional<std::string> failure;
        {
            std::lock_guard lock(file_mutex);
            if (discarded || !file.is_open() || !file.unflushed()) return;
            last_flush = now;
            if (!file.flush()) failure = std::strerror(errno);
        }
        if (failure && !flush_failing) _log.warning("Recording spool %s cannot be flushed (%s)", name(), failure->c_str());
        flush_failing = failure.has_value();
    }

    void run() {
        last_flush = common::monotonic_seconds();
        for (;;) {
            wake.wait_for(pace.append_seconds);
            Ending how;
            {
                std::lock_guard lock(take_mutex);
                how = ending;
            }
            if (how == Ending::now) return;
            if (how == Ending::finishing) return append_last();
            append_new();
            const double now = common::monotonic_seconds();
            if (now - last_flush >= pace.flush_seconds) flush(now);
        }
    }
};

CaptureSpool::CaptureSpool(const std::filesystem::path& path, std::shared_ptr<CaptureTap> tap,
                           std::shared_ptr<SpoolStatus> status, SpoolPace pace)
    : state_(std::make_shared<State>(path, std::move(tap), std::move(status), pace)) {
    state_->ensure_file();
    state_->publish();
    try {
        foundation::start_background_thread("capture-spool", [state = state_] { state->run(); });
    } catch (...) {
        discard();
        throw;
    }
}

CaptureSpool::~CaptureSpool() { stop(); }

void CaptureSpool::stop() {
    {
        std::lock_guard lock(state_->take_mutex);
        if (state_->ending == State::Ending::no) state_->ending = State::Ending::now;
    }
    state_->wake.set();
}

void CaptureSpool::finish() {
    State& s = *state_;
    {
        std::lock_guard lock(s.take_mutex);
        if (s.ending != State::Ending::no) return;
        s.ending = State::Ending::finishing;
        s.last_reached_end = s.take_locked(s.last);
    }
    s.wake.set();
}

void CaptureSpool::discard() {
    stop();
    std::lock_guard lock(state_->file_mutex);
    state_->discarded = true;
    state_->file.remove();
    state_->status->bytes.store(0);
    state_->status->safe.store(true);
}

const std::filesystem::path& CaptureSpool::path() const { return state_->path; }

}  // namespace quillora::audio
