#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/window_geometry.h"

namespace quillora::app {

// Remembers the window's resized and moved reports away from the window's event thread. One writer
// runs at a time and takes only the latest value of each field, so however fast the reports come,
// the settings end with the last of them. Must outlive its writer (the program keeps one for the
// process). Locking: `mutex_`, a leaf lock, never held while writing.
class GeometryWriter {
public:
    // Any thread, without waiting for the write: merges the report into the one waiting to be written
    // (a field reported again replaces the earlier value) and starts a writer unless one runs. A report
    // that is not remembered (is_remembered_report) is dropped. When no thread can be started, the
    // report waits for the next one.
    void remember(const GeometryReport& report);

    // Waits until every report given so far is written; false when the limit passes first.
    bool wait_written(std::chrono::milliseconds limit);

private:
    void write_pending();  // the writer's body

    std::mutex mutex_;
    std::condition_variable written_;
    std::optional<GeometryReport> pending_;
    bool writing_ = false;
};

}  // namespace quillora::app
