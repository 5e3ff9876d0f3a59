/*
 * Finds where the loopback recording fell behind the clock and fills those places with silence.
 * plan_loopback_timeline compares each block's timestamp with the audio collected up to its end,
 * settles that lag with sliding_minimum and lists the silences. _rebuild_loopback_timeline then
 * reads the samples through a cursor over blocks and silences.
 */
#include "engine/audio/loopback_timeline.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "engine/audio/audio_constants.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

using foundation::_log;

// Needs at least one value, and takes a copy because nth_element reorders it. For an even count
// nothing before mid exceeds v[mid], so the largest there is the lower middle: 4, 1, 3, 2 gives (2
// + 3) / 2 = 2.5.
double median(std::vector<std::int64_t> v) {
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    if (v.size() % 2 == 1) return static_cast<double>(v[mid]);
    const std::int64_t upper = v[mid];
    const std::int64_t lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return (static_cast<double>(lower) + static_cast<double>(upper)) / 2.0;
}

}  // namespace

std::vector<double> sliding_minimum(std::span<const double> values, std::size_t window) {
    std::vector<double> out(values.size());
    std::deque<std::size_t> candidates;  // indices with increasing values, all inside the window
    for (std::size_t i = values.size(); i-- > 0;) {
        while (!candidates.empty() && values[candidates.back()] >= values[i]) candidates.pop_back();
        candidates.push_back(i);
        // The front is the largest index and i falls by one each step, so one pop is enough. The
        // window must be at least 1, or the queue would be empty below.
        if (candidates.front() >= i + window) candidates.pop_front();
        out[i] = values[candidates.front()];
    }
    return out;
}

AudioTrack _rebuild_loopback_timeline(std::span<const PcmBuffer> chunks, std::span<const double> ts) {
    const LoopbackLayout layout = plan_loopback_timeline(chunks, ts);
    PcmRunCursor cursor(chunks, layout.silences);
    return read_track(cursor, layout.length);
}

LoopbackLayout plan_loopback_timeline(std::span<const PcmBuffer> chunks, std::span<const double> ts) {
    LoopbackLayout layout;
    if (chunks.empty()) return layout;
    layout.length = total_samples(chunks);
    if (chunks.size() != ts.size()) {
        _log.warning("_rebuild_loopback_timeline: %d chunks vs %d timestamps, plain concat",
                     static_cast<int>(chunks.size()), static_cast<int>(ts.size()));
        return layout;
    }

    const std::size_t count = chunks.size();
    std::vector<std::int64_t> lens(count);
    std::vector<double> lag(count);
    std::int64_t running = 0;
    double last_c_end = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        lens[i] = static_cast<std::int64_t>(chunks[i].size());
        running += lens[i];
        last_c_end = static_cast<double>(running) / SAMPLE_RATE;
        lag[i] = ts[i] - last_c_end;
    }
    const double median_dur = median(std::move(lens)) / SAMPLE_RATE;
    const double k = std::nearbyint(LOOPBACK_SETTLE_WINDOW_SEC / std::max(median_dur, 0.001));
    const std::size_t window = static_cast<std::size_t>(std::max(1.0, k));
    const std::vector<double> settled = sliding_minimum(lag, window);

    double baseline = 0.0;
    std::int64_t inserted = 0;
    int gaps = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The settled lag looks ahead: with a window of 2, lags 0, 0.5, 0, 0 settle to 0 and add
        // nothing, while 0, 0, 0.5, 0.5 show a rise at index 2.
        const double extra = settled[i] - baseline;
        if (extra > LOOPBACK_GAP_MIN_SEC) {
            const auto n = static_cast<std::int64_t>(std::nearbyint(extra * SAMPLE_RATE));
            layout.silences.push_back({i, static_cast<std::size_t>(n)});
            inserted += n;
            ++gaps;
            // Silence delays everything after it, so later lags are measured from here. Rises too
            // small to fill leave the baseline alone and can add up to a gap.
            baseline = settled[i];
        }
    }
    layout.length += static_cast<std::size_t>(inserted);
    if (inserted > 0) {
        const double filled = static_cast<double>(inserted) / SAMPLE_RATE;
        _log.info("_rebuild_loopback_timeline: filled %d gap(s) with %.2f s of silence "
                  "(loopback %.1f s \u2192 %.1f s, wall-clock %.1f s)",
                  gaps, filled, last_c_end, last_c_end + filled, ts[count - 1]);
    }
    return layout;
}

}  // namespace quillora::audio
