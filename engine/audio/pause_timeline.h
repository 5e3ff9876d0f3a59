#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace quillora::audio {

// The pauses of one recording as clock instants; both capture paths ask whether a pause is on, and
// the loopback reader how much closed pause time lies before an instant. Every function but
// is_paused (an atomic flag) takes `mutex_`, a leaf lock.
class PauseTimeline {
public:
    struct Interval {
        double start = 0.0;
        std::optional<double> end;  // none while the pause is open
    };

    void pause(double now);   // opens a pause, then sets the paused flag
    void resume(double now);  // closes an open pause; clears the flag in every case
    bool is_paused() const { return paused_.load(); }
    // Closed pause time before t, in seconds; an open pause adds nothing.
    double _paused_seconds_before(double t) const;
    std::vector<Interval> intervals() const;

private:
    mutable std::mutex mutex_;
    std::vector<Interval> intervals_;
    std::atomic<bool> paused_{false};
};

}  // namespace quillora::audio
