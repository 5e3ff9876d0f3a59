#include "engine/audio/linear_interpolation.h"

#include <cmath>

namespace quillora::audio {

AudioTrack interpolate_evenly(std::span<const float> input, std::size_t new_length) {
    AudioTrack out(new_length, 0.0f);
    const std::size_t n = input.size();
    if (n == 0 || new_length == 0) return out;
    if (new_length == 1 || n == 1) {
        std::fill(out.begin(), out.end(), input[0]);
        if (new_length > 1) out.back() = input[n - 1];
        return out;
    }
    const double last = static_cast<double>(n - 1);
    const double spans = static_cast<double>(new_length - 1);
    for (std::size_t k = 0; k + 1 < new_length; ++k) {
        // k * last / spans rather than k times a rounded step: a position that should be exact is.
        const double pos = static_cast<double>(k) * last / spans;
        const std::size_t j = static_cast<std::size_t>(pos);
        if (j + 1 >= n) {
            out[k] = input[n - 1];
            continue;
        }
        const double frac = pos - static_cast<double>(j);
        const double a = input[j];
        const double b = input[j + 1];
        out[k] = static_cast<float>(a + frac * (b - a));
    }
    out.back() = input[n - 1];  // the last position is the last sample exactly
    return out;
}

}  // namespace quillora::audio
