#pragma once

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

namespace quillora::audio {

// What the controller reads while a recording runs, written by the capture threads: whole values,
// readable from any thread without a lock, alive as long as any capture thread may write them.
struct LiveFigures {
    std::atomic<double> level_lb{0.0};   // peak of the last kept loopback buffer
    std::atomic<double> level_mic{0.0};  // peak of the last kept microphone block
    std::atomic<double> timeline_origin{std::numeric_limits<double>::quiet_NaN()};  // NaN: not set

    void set_origin(double t) { timeline_origin.store(t); }
    std::optional<double> origin() const {
        const double t = timeline_origin.load();
        if (std::isnan(t)) return std::nullopt;
        return t;
    }
};

}  // namespace quillora::audio
