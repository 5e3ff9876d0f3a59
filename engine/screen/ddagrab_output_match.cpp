/*
 * Pairs a monitor with a capture output by comparing sizes, since the two numberings can differ.
 */
#include "engine/screen/ddagrab_output_match.h"

#include <vector>

#include "engine/foundation/log.h"
#include "engine/screen/ffmpeg_probe.h"

namespace quillora::screen {

std::optional<int> _ddagrab_output_for(const std::string& ffmpeg, int monitor,
                                       const std::optional<platform::MonitorRect>& geo) {
    // Monitors count from 1, outputs from 0.
    const int guess = monitor - 1;
    OutputSizes sizes;
    std::pair<int, int> want{0, 0};
    for (const bool refresh : {false, true}) {
        sizes = _ddagrab_output_sizes(ffmpeg, refresh);
        if (!geo) {
            // Without a rectangle there is no size to compare, so the cached probe alone decides.
            if (sizes.count(guess)) return guess;
            return std::nullopt;
        }
        want = {geo->width, geo->height};
        // The guess wins even when other outputs share its size; two identical screens are thus
        // told apart by order.
        if (auto it = sizes.find(guess); it != sizes.end() && it->second == want) return guess;
        std::vector<int> matching;
        for (const auto& [idx, size] : sizes)
            if (size == want) matching.push_back(idx);
        // Several matches are as useless as none, and lead to the fresh probe.
        if (matching.size() == 1) return matching.front();
    }
    foundation::_log.warning("FfmpegScreenRecorder: no unique DXGI output for monitor %d %dx%d (outputs %s)", monitor,
                             want.first, want.second, describe(sizes).c_str());
    return std::nullopt;
}

}  // namespace quillora::screen
