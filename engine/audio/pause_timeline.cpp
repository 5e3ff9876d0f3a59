/*
 * Keeps pauses as a list of start and end instants beside an atomic flag, which pause() sets only
 * once the new interval is listed.
 */
#include "engine/audio/pause_timeline.h"

#include <algorithm>

namespace quillora::audio {

void PauseTimeline::pause(double now) {
    {
        std::lock_guard lock(mutex_);
        intervals_.push_back({now, std::nullopt});
    }
    paused_.store(true);
}

void PauseTimeline::resume(double now) {
    {
        std::lock_guard lock(mutex_);
        if (!intervals_.empty() && !intervals_.back().end) intervals_.back().end = now;
    }
    paused_.store(false);
}

double PauseTimeline::_paused_seconds_before(double t) const {
    std::lock_guard lock(mutex_);
    double total = 0.0;
    // The clamp to zero drops pauses starting after t; one from 10 to 14 counts 2 for t = 12.
    for (const auto& p : intervals_)
        if (p.end) total += std::max(0.0, std::min(*p.end, t) - p.start);
    return total;
}

std::vector<PauseTimeline::Interval> PauseTimeline::intervals() const {
    std::lock_guard lock(mutex_);
    return intervals_;
}

}  // namespace quillora::audio
