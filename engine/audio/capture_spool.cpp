/*
 * Keeps captured audio on disk while it arrives: a background thread asks the tap for new buffers
 * at each interval and appends them as records behind an eight-byte mark. Spool and thread share
 * one State, so a stop only sets an event and does not wait for the thread. Appending and
 * discarding exclude each other through the mutex in that State.
 */
#include "engine/audio/capture_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/audio/capture_spool_file.h"
#include "engine/common/event.h"
#include "engine/common/in_use_mark.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"

namespace quillora::audio {

using foundation::_log;

namespace {

// A short write goes on with the bytes left; on false, part of them may already be in the file.
bool write_all_at(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

}  // namespace

// The thread's lambda holds a share too, so this outlives a destroyed spool until run() returns.
struct CaptureSpool::State {
    State(std::filesystem::path path_, CaptureTap tap_) : path(std::move(path_)), tap(std::move(tap_)) {}

    const std::filesystem::path path;
    const CaptureTap tap;
    common::Event stop_requested;

    std::mutex mutex;  // guards what follows: one append at a time, and none after a discard
    common::InUseMark mark;
    SpoolCursor cursor;
    off_t end = 0;
    bool failing = false;
    bool discarded = false;

    // Appends what is new; on failure the file is cut back to its last whole record.
    void append_new() {
        // Held across the tap call as well: a tap that called discard() on this spool would
        // deadlock.
        std::lock_guard lock(mutex);
        if (discarded) return;
        // The tap moves a copy, so after a failed write the next round takes the same buffers
        // again.
        SpoolCursor next = cursor;
        CaptureBuffers fresh;
        tap(next, fresh);
        if (fresh.loopback_buf.empty() && fresh.mic_buf.empty()) return;
        std::string bytes;
        append_spool_records(fresh, bytes);
        // With end at 8, one buffer of 480 samples makes 24 + 960 = 984 bytes and end becomes 992.
        // After a failure end stays 8, and the next try writes from there even if the cut below
        // failed.
        if (write_all_at(mark.fd(), bytes, end)) {
            end += static_cast<off_t>(bytes.size());
            cursor = next;
            if (failing) _log.info("Recording spool %s written again", path.filename().c_str());
            failing = false;
            return;
        }
        const int err = errno;
        [[maybe_unused]] const int ignored = ::ftruncate(mark.fd(), end);
        if (!failing) _log.warning("Recording spool %s: cannot append (%s); trying again", path.filename().c_str(),
                                   std::strerror(err));
        failing = true;
    }

    void run() {
        while (!stop_requested.wait_for(SPOOL_INTERVAL_SECONDS)) append_new();
    }
};

CaptureSpool::CaptureSpool(const std::filesystem::path& path, CaptureTap tap)
    : state_(std::make_shared<State>(path, std::move(tap))) {
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    if (!write_all_at(fd.get(), SPOOL_MARK, 0)) {
        const int err = errno;
        ::unlink(path.c_str());
        throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    state_->end = static_cast<off_t>(SPOOL_MARK.size());
    // Must precede the thread's start, since append_new() writes through the mark's descriptor.
    state_->mark = common::InUseMark(std::move(fd));
    foundation::start_background_thread("capture-spool", [state = state_] { state->run(); });
}

CaptureSpool::~CaptureSpool() { stop(); }

void CaptureSpool::stop() { state_->stop_requested.set(); }

void CaptureSpool::discard() {
    stop();
    std::lock_guard lock(state_->mutex);
    if (state_->discarded) return;
    // The stop event alone is not enough: a thread already past its wait may be queued for the
    // mutex, and this flag turns it back.
    state_->discarded = true;
    // Its room goes back to the disk now, not once the last holder of the mark lets the file go: a
    // WAV that needs that room is written next.
    [[maybe_unused]] const int truncated = ::ftruncate(state_->mark.fd(), 0);
    std::error_code ignored;
    std::filesystem::remove(state_->path, ignored);
}

const std::filesystem::path& CaptureSpool::path() const { return state_->path; }

}  // namespace quillora::audio
