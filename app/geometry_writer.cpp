/*
 * Merges window geometry reports under a mutex and saves them on a background thread, so bursts
 * collapse into fewer writes. remember fills pending_ and starts write_pending if no writer runs;
 * the writer empties pending_ round by round and clears writing_ when nothing is left.
 */
#include "app/geometry_writer.h"

#include <exception>

#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"

namespace quillora::app {

namespace {

void take_fields(GeometryReport& into, const GeometryReport& report) {
    if (report.width) into.width = report.width;
    if (report.height) into.height = report.height;
    if (report.x) into.x = report.x;
    if (report.y) into.y = report.y;
}

}  // namespace

void GeometryWriter::remember(const GeometryReport& report) {
    if (!is_remembered_report(report)) return;
    std::lock_guard lock(mutex_);
    if (!pending_) pending_.emplace();
    take_fields(*pending_, report);
    if (writing_) return;
    try {
        foundation::start_background_thread("window geometry", [this] { write_pending(); });
        // Set only after the start succeeds, so a failed start leaves the next report free to try
        // again. The new thread cannot clear it too early, since it first needs mutex_, held here.
        writing_ = true;
    } catch (const std::exception& e) {
        foundation::_log.warning("Window geometry kept for later: no thread to write it (%s)", e.what());
    }
}

bool GeometryWriter::wait_written(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // An empty pending_ is not enough: the writer takes the report out before saving it.
    return written_.wait_for(lock, limit, [this] { return !writing_ && !pending_; });
}

void GeometryWriter::write_pending() {
    for (;;) {
        GeometryReport report;
        {
            std::lock_guard lock(mutex_);
            if (!pending_) {
                // Cleared under the same lock that found pending_ empty, so a report arriving next
                // starts a new writer instead of being stranded.
                writing_ = false;
                written_.notify_all();
                return;
            }
            report = *pending_;
            pending_.reset();
        }
        try {
            _remember_geometry(report);
        } catch (...) {
            foundation::_log.error("Window geometry not remembered: %s",
                                   foundation::describe_exception(std::current_exception()).c_str());
        }
    }
}

}  // namespace quillora::app
