#include "engine/audio/mic_lag_estimate.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>

#include "engine/audio/audio_constants.h"

namespace quillora::audio {
namespace {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
using FftwBuffer = std::unique_ptr<double[], FftwFree>;

struct PlanDestroy {
    void operator()(fftw_plan_s* p) const;
};
using Plan = std::unique_ptr<fftw_plan_s, PlanDestroy>;

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

void PlanDestroy::operator()(fftw_plan_s* p) const {
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(p);
}

// Room for an in-place real transform of nfft points: nfft/2 + 1 complex values.
FftwBuffer make_buffer(std::size_t nfft) {
    auto* p = static_cast<double*>(fftw_malloc(sizeof(double) * (nfft + 2)));
    if (!p) throw std::bad_alloc();
    return FftwBuffer(p);
}

// Copies the window with its mean removed and zero padding; answers its norm.
double load_centered(std::span<const float> track, std::size_t win, double* dst, std::size_t nfft) {
    double sum = 0.0;
    for (std::size_t i = 0; i < win; ++i) sum += track[i];
    const double mean = sum / static_cast<double>(win);
    double energy = 0.0;
    for (std::size_t i = 0; i < win; ++i) {
        dst[i] = track[i] - mean;
        energy += dst[i] * dst[i];
    }
    std::fill(dst + win, dst + nfft + 2, 0.0);
    return std::sqrt(energy);
}

std::size_t next_power_of_two(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

MicLagEstimate _estimate_mic_lag(std::span<const float> lb, std::span<const float> mb) {
    const auto max_lag = static_cast<std::int64_t>(MIC_SYNC_MAX_LAG_SEC * SAMPLE_RATE);
    const std::size_t n = std::min(lb.size(), mb.size());
    if (n < static_cast<std::size_t>(2 * SAMPLE_RATE) || max_lag < 1) return {};
    const std::size_t win = std::min(n, static_cast<std::size_t>(MIC_SYNC_WINDOW_SEC) * SAMPLE_RATE);
    const std::size_t nfft = next_power_of_two(win + static_cast<std::size_t>(max_lag) + 1);

    FftwBuffer a = make_buffer(nfft);
    FftwBuffer b = make_buffer(nfft);
    const double na = load_centered(lb, win, a.get(), nfft);
    const double nb = load_centered(mb, win, b.get(), nfft);
    if (na < 1e-9 || nb < 1e-9) return {};

    auto* spec_a = reinterpret_cast<fftw_complex*>(a.get());
    auto* spec_b = reinterpret_cast<fftw_complex*>(b.get());
    const int points = static_cast<int>(nfft);
    Plan forward_a, forward_b, inverse;
    {
        std::lock_guard lock(planner_mutex());
        forward_a.reset(fftw_plan_dft_r2c_1d(points, a.get(), spec_a, FFTW_ESTIMATE));
        forward_b.reset(fftw_plan_dft_r2c_1d(points, b.get(), spec_b, FFTW_ESTIMATE));
        inverse.reset(fftw_plan_dft_c2r_1d(points, spec_b, b.get(), FFTW_ESTIMATE));
    }
    if (!forward_a || !forward_b || !inverse) throw std::runtime_error("FFT plan could not be made");
    fftw_execute(forward_a.get());
    fftw_execute(forward_b.get());

    // B times the conjugate of A, transformed back: the plain cross-correlation of a and b.
    for (std::size_t k = 0; k <= nfft / 2; ++k) {
        const std::complex<double> x(spec_a[k][0], spec_a[k][1]);
        const std::complex<double> y(spec_b[k][0], spec_b[k][1]);
        const std::complex<double> z = y * std::conj(x);
        spec_b[k][0] = z.real();
        spec_b[k][1] = z.imag();
    }
    fftw_execute(inverse.get());
    const double* corr = b.get();
    const double scale = 1.0 / static_cast<double>(nfft);

    // Lags 0..max_lag first, then -1..-max_lag; a later candidate wins only when strictly larger.
    std::int64_t best_lag = 0;
    double best = corr[0] * scale;
    for (std::int64_t k = 1; k <= max_lag; ++k) {
        const double v = corr[k] * scale;
        if (v > best) best = v, best_lag = k;
    }
    for (std::int64_t k = 1; k <= max_lag; ++k) {
        const double v = corr[static_cast<std::int64_t>(nfft) - k] * scale;
        if (v > best) best = v, best_lag = -k;
    }
    return {best_lag, best / (na * nb)};
}

}  // namespace quillora::audio
