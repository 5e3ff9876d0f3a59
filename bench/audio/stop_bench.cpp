// The work of AudioRecorder::stop after capture (timeline rebuild, lag estimate, alignment, mix) for
// synthetic calls: loopback reads as a 48 kHz device gives them (171/170 samples, with a few gaps),
// microphone blocks of 1024 samples carrying the loopback 120 ms late plus its own noise.
// Prints the time and the peak memory the work adds over the captured buffers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_engine.h"
#include "engine/audio/capture_buffers.h"
#include "engine/audio/loopback_timeline.h"
#include "engine/audio/mic_alignment.h"
#include "engine/audio/mic_lag_estimate.h"
#include "engine/audio/track_mixing.h"

namespace {

using namespace quillora;
using audio::CaptureBuffers;
using audio::PcmBuffer;
using audio::SAMPLE_RATE;

// A cheap reproducible sound: noise through a short smoothing, about -15 dBFS.
class Sound {
public:
    std::int16_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const int white = static_cast<int>((state_ >> 33) & 0x3fff) - 0x2000;
        smooth_ = (smooth_ * 3 + white) / 4;
        return static_cast<std::int16_t>(smooth_);
    }

private:
    std::uint64_t state_ = 12345;
    int smooth_ = 0;
};

CaptureBuffers synthetic_call(double hours) {
    const auto samples = static_cast<std::size_t>(hours * 3600 * SAMPLE_RATE);
    const std::size_t mic_delay = SAMPLE_RATE * 120 / 1000;
    CaptureBuffers c;
    c.loopback_buf.reserve(samples / 170 + 1);
    c.loopback_ts.reserve(samples / 170 + 1);
    Sound sound;
    std::vector<std::int16_t> played(samples);
    for (auto& s : played) s = sound.next();

    std::size_t done = 0, reads = 0;
    double missing = 0.0;
    while (done < samples) {
        const std::size_t n = std::min<std::size_t>(reads % 3 == 1 ? 170 : 171, samples - done);
        c.loopback_buf.emplace_back(played.begin() + static_cast<std::ptrdiff_t>(done),
                                    played.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
        ++reads;
        if (reads % 100000 == 0) missing += 0.4;  // the device delivered nothing for a while
        c.loopback_ts.push_back(static_cast<double>(done) / SAMPLE_RATE + missing + 0.012);
    }
    Sound own;
    c.mic_buf.reserve(samples / 1024 + 1);
    for (std::size_t at = 0; at < samples; at += 1024) {
        PcmBuffer block(std::min<std::size_t>(1024, samples - at));
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::size_t t = at + i;
            const int heard = t >= mic_delay ? played[t - mic_delay] / 2 : 0;
            block[i] = static_cast<std::int16_t>(heard + own.next() / 4);
        }
        c.mic_buf.push_back(std::move(block));
    }
    return c;
}

// A field of /proc/self/status in kB.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::size_t buffer_bytes(const CaptureBuffers& c) {
    std::size_t b = c.loopback_ts.size() * sizeof(double);
    for (const auto& x : c.loopback_buf) b += x.size() * 2;
    for (const auto& x : c.mic_buf) b += x.size() * 2;
    return b;
}

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same work step by step, for where the time goes.
void print_steps(const CaptureBuffers& c) {
    auto t = std::chrono::steady_clock::now();
    audio::AudioTrack lb = audio::_rebuild_loopback_timeline(c.loopback_buf, c.loopback_ts);
    const double rebuild = since(t);
    t = std::chrono::steady_clock::now();
    audio::AudioTrack mb = audio::concatenate_to_float(c.mic_buf);
    const double mic = since(t);
    t = std::chrono::steady_clock::now();
    audio::_estimate_mic_lag(lb, mb);
    const double estimate = since(t);
    t = std::chrono::steady_clock::now();
    audio::_align_streams(lb, mb);
    const double align = since(t);
    std::printf("  steps: timeline %.2f s, microphone %.2f s, lag estimate %.2f s, alignment (estimate again "
                "and trim) %.2f s\n", rebuild, mic, estimate, align);
}

}  // namespace

int main(int argc, char** argv) {
    testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 2;
    std::vector<double> hours;
    for (int i = 1; i < argc; ++i) hours.push_back(std::atof(argv[i]));
    if (hours.empty()) hours = {1.0, 3.0};

    for (double h : hours) {
        long rss_before = 0, peak_extra_kb = 0;
        double seconds = 0.0, seconds_again = 0.0;
        std::size_t track_samples = 0, captured = 0;
        {
            const CaptureBuffers c = synthetic_call(h);
            captured = buffer_bytes(c);
            rss_before = status_kb("VmRSS");
            std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak (VmHWM) from here
            const auto t0 = std::chrono::steady_clock::now();
            {
                const audio::AudioTrack track = audio::_mix(c);
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                track_samples = track.size();
                peak_extra_kb = status_kb("VmHWM") - rss_before;
            }
            // Again, on memory the process has used before: on a virtual machine the first touch
            // of fresh memory can cost more than the work itself.
            const auto t1 = std::chrono::steady_clock::now();
            audio::_mix(c);
            seconds_again = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
            print_steps(c);
        }
        const double track_mb = static_cast<double>(track_samples) * 4 / 1e6;
        std::printf("%.1f h call: stop work %.2f s (%.2f s per hour), run again %.2f s (%.2f s per hour); "
                    "captured buffers %.0f MB; peak added %.0f MB (%.2f float copies of the %.0f MB track)\n",
                    h, seconds, seconds / h, seconds_again, seconds_again / h, static_cast<double>(captured) / 1e6, peak_extra_kb * 1.024e-3,
                    peak_extra_kb * 1.024e3 / (track_mb * 1e6), track_mb);
    }
    return 0;
}
