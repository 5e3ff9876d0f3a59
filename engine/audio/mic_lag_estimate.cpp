#include "engine/audio/mic_lag_estimate.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/audio/audio_constants.h"
#include "engine/foundation/parallel_for.h"
#include "platform/memory_prefault.h"

namespace quillora::audio {
namespace {

// The cross-correlation over lags within +-max_lag is summed block by block (overlap-save, the
// spectra added up before one inverse transform): transforms of a fixed small size instead of
// three of the whole window rounded up to a power of two, with plans made once per process and a
// few megabytes of scratch instead of tens.

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
using FftwBuffer = std::unique_ptr<double[], FftwFree>;

// Room for an in-place real transform of `points` points: points/2 + 1 complex values.
FftwBuffer make_buffer(std::size_t points) {
    const std::size_t bytes = sizeof(double) * (points + 2);
    auto* p = static_cast<double*>(fftw_malloc(bytes));
    if (!p) throw std::bad_alloc();
    platform::prefault_memory(p, bytes);  // one call instead of a fault per page
    return FftwBuffer(p);
}

// Plans live for the process, one per size and direction; FFTW's planner is not thread-safe,
// executing a plan on other arrays of the same alignment is. Planning a size for the first time
// costs more than all the transforms of one estimate, so each direction is planned beside other work.
enum class Direction { forward, inverse };  // real to complex, complex to real; both in place

fftw_plan plan_for(std::size_t points, Direction direction) {
    static std::mutex planner;
    static std::map<std::pair<std::size_t, Direction>, fftw_plan> made;
    std::lock_guard lock(planner);
    fftw_plan& plan = made[{points, direction}];
    if (!plan) {
        const FftwBuffer scratch = make_buffer(points);
        auto* spectrum = reinterpret_cast<fftw_complex*>(scratch.get());
        const int n = static_cast<int>(points);
        plan = direction == Direction::forward ? fftw_plan_dft_r2c_1d(n, scratch.get(), spectrum, FFTW_ESTIMATE)
                                               : fftw_plan_dft_c2r_1d(n, spectrum, scratch.get(), FFTW_ESTIMATE);
        if (!plan) throw std::runtime_error("FFT plan could not be made");
    }
    return plan;
}

std::size_t next_power_of_two(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The first `win` samples of a track less their mean, read as zeros outside [0, win).
class CenteredWindow {
public:
    CenteredWindow(const TrackHead& track, std::size_t win) : track_(track), win_(win), scratch_(std::min(win, STRETCH)) {
        // The sums run over the samples in order, as one pass over the whole window would; each
        // stretch is summed into a local, which the compiler keeps in a register.
        double sum = 0.0;
        for (std::size_t at = 0; at < win_; at += STRETCH) {
            const std::size_t n = read_stretch(at);
            double s = sum;
            for (std::size_t i = 0; i < n; ++i) s += scratch_[i];
            sum = s;
        }
        mean_ = sum / static_cast<double>(win);
    }

    // The root of the energy of the centred window.
    double norm() {
        if (energy_end_ < win_) load(static_cast<std::int64_t>(energy_end_), win_ - energy_end_, nullptr);
        return std::sqrt(energy_);
    }

    // dst[0, count) = samples from `from` on (which may lie before 0), zeros outside the window;
    // a null dst only counts the energy. The energy takes each sample once, in order, as the loads
    // reach it: so windows loaded from start to end need no pass of their own for it.
    void load(std::int64_t from, std::size_t count, double* dst) {
        const auto end = from + static_cast<std::int64_t>(count);
        const std::int64_t lo = std::min(std::max<std::int64_t>(from, 0), end);
        const std::int64_t hi = std::max(lo, std::min(end, static_cast<std::int64_t>(win_)));
        if (dst) std::fill(dst, dst + (lo - from), 0.0);
        for (std::int64_t at = lo; at < hi; at += static_cast<std::int64_t>(STRETCH)) {
            const auto first = static_cast<std::size_t>(at);
            const std::size_t n = read_stretch(first, static_cast<std::size_t>(hi - at));
            const bool counts = energy_end_ >= first && energy_end_ < first + n;
            const std::size_t fresh = counts ? energy_end_ - first : n;
            double* out = dst ? dst + (at - from) : nullptr;
            double e = energy_;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = scratch_[i] - mean_;
                if (out) out[i] = d;
                if (i >= fresh) e += d * d;
            }
            energy_ = e;
            if (counts) energy_end_ = first + n;
        }
        if (dst) std::fill(dst + (hi - from), dst + count, 0.0);
    }

private:
    static constexpr std::size_t STRETCH = std::size_t{1} << 16;

    // Reads up to a stretch of samples from `from` (at most `limit`) into scratch_; answers how many.
    std::size_t read_stretch(std::size_t from, std::size_t limit = STRETCH) {
        const std::size_t n = std::min({STRETCH, limit, win_ - from});
        track_.read(from, n, scratch_.data());
        return n;
    }

    const TrackHead& track_;
    std::size_t win_;
    std::vector<float> scratch_;
    double mean_ = 0.0;
    double energy_ = 0.0;
    std::size_t energy_end_ = 0;  // samples [0, energy_end_) are in energy_
};

// side(0) and side(1) at once, the second on a helper thread where one can be had.
void both_sides(const std::function<void(std::size_t)>& side) { foundation::parallel_for(2, 1, side); }

// work() while a plan is made on a helper thread; answers the plan once both are done.
fftw_plan planned_beside(std::size_t points, Direction direction, const std::function<void()>& work) {
    fftw_plan plan = nullptr;
    both_sides([&](std::size_t side) {
        if (side == 0)
            work();
        else
            plan = plan_for(points, direction);
    });
    return plan;
}

}  // namespace

TrackHead TrackHead::of(std::span<const float> samples) {
    return {[samples](std::size_t from, std::size_t count, float* out) {
                std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), count, out);
            },
            samples.size()};
}

MicLagEstimate _estimate_mic_lag(std::span<const float> lb, std::span<const float> mb) {
    return estimate_mic_lag(TrackHead::of(lb), TrackHead::of(mb));
}

MicLagEstimate estimate_mic_lag(const TrackHead& lb, const TrackHead& mb) {
    const auto max_lag = static_cast<std::int64_t>(MIC_SYNC_MAX_LAG_SEC * SAMPLE_RATE);
    const std::size_t n = std::min(lb.size, mb.size);
    if (n < static_cast<std::size_t>(2 * SAMPLE_RATE) || max_lag < 1) return {};
    const std::size_t win = std::min(n, static_cast<std::size_t>(MIC_SYNC_WINDOW_SEC) * SAMPLE_RATE);

    // Each block of `step` samples of a meets b from max_lag before it to max_lag after it: with
    // transforms of step + 2 * max_lag points no product wraps around.
    const auto reach = static_cast<std::size_t>(2 * max_lag);
    const std::size_t points = next_power_of_two(std::min(win, 3 * reach) + reach);
    const std::size_t step = points - reach;
    const std::size_t bins = points / 2 + 1;

    // The two sides are read and transformed side by side; the spectra are still summed in order,
    // so the answer is the one a single thread gives.
    std::optional<CenteredWindow> a, b;
    const fftw_plan forward = planned_beside(points, Direction::forward, [&] {
        both_sides([&](std::size_t side) { (side == 0 ? a : b).emplace(side == 0 ? lb : mb, win); });
    });
    FftwBuffer x = make_buffer(points);
    FftwBuffer y = make_buffer(points);
    FftwBuffer sum = make_buffer(points);
    auto* spec_x = reinterpret_cast<fftw_complex*>(x.get());
    auto* spec_y = reinterpret_cast<fftw_complex*>(y.get());
    auto* spec_sum = reinterpret_cast<fftw_complex*>(sum.get());
    std::fill(sum.get(), sum.get() + points + 2, 0.0);

    const fftw_plan inverse = planned_beside(points, Direction::inverse, [&] {
        for (std::size_t at = 0; at < win; at += step) {
            const std::size_t count = std::min(step, win - at);
            both_sides([&](std::size_t side) {
                if (side == 0) {
                    a->load(static_cast<std::int64_t>(at), count, x.get());
                    std::fill(x.get() + count, x.get() + points + 2, 0.0);
                    fftw_execute_dft_r2c(forward, x.get(), spec_x);
                } else {
                    b->load(static_cast<std::int64_t>(at) - max_lag, points, y.get());
                    fftw_execute_dft_r2c(forward, y.get(), spec_y);
                }
            });
            // Y times the conjugate of X: the correlation of this block, kept as a spectrum.
            for (std::size_t k = 0; k < bins; ++k) {
                const double xr = spec_x[k][0], xi = spec_x[k][1];
                const double yr = spec_y[k][0], yi = spec_y[k][1];
                spec_sum[k][0] += yr * xr + yi * xi;
                spec_sum[k][1] += yi * xr - yr * xi;
            }
        }
    });
    const double norm_a = a->norm(), norm_b = b->norm();
    if (norm_a < 1e-9 || norm_b < 1e-9) return {};  // a silent or constant window
    fftw_execute_dft_c2r(inverse, spec_sum, sum.get());
    // corr(k) = sum of a[i] * b[i + k], found at max_lag + k.
    const double* corr = sum.get() + max_lag;
    const double scale = 1.0 / static_cast<double>(points);

    // Lags 0..max_lag first, then -1..-max_lag; a later candidate wins only when strictly larger.
    std::int64_t best_lag = 0;
    double best = corr[0] * scale;
    for (std::int64_t k = 1; k <= max_lag; ++k) {
        const double v = corr[k] * scale;
        if (v > best) best = v, best_lag = k;
    }
    for (std::int64_t k = 1; k <= max_lag; ++k) {
        const double v = corr[-k] * scale;
        if (v > best) best = v, best_lag = -k;
    }
    return {best_lag, best / (norm_a * norm_b)};
}

}  // namespace quillora::audio
