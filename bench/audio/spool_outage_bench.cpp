// The recording spool through a long outage of its disk: a simulated call fed at many times real
// speed (the loopback as the recorder keeps it, 512-frame reads of 48 kHz sound turned into about 171
// samples at 16 kHz, 93.75 a second; the microphone in blocks of 40 ms), the spool appending at the
// same speed to a real tmpfs of its own, which is filled for the outage and freed after it. Prints,
// window by window, the spool writer's CPU per simulated second, the resident and peak memory beside
// the capture's own samples and the spool's size, then how long the spool takes to catch up.
//   build/bench/audio/audio_spool_outage_bench [outage minutes = 40] [speed-up = 100]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/bench_engine.h"
#include "bench/support/process_figures.h"
#include "engine/audio/capture_spool.h"
#include "engine/audio/capture_spool_file.h"
#include "tests/audio/fed_capture.h"
#include "tests/support/private_tmpfs.h"

namespace {

using namespace quillora;
namespace fs = std::filesystem;

constexpr int LOOPBACK_RATE = 48000;
constexpr int LOOPBACK_FRAMES = 512;
constexpr std::size_t MIC_BLOCK = audio::SAMPLE_RATE / 25;
constexpr double MIB = 1024.0 * 1024.0;

// One simulated second of the call: the loopback reads and microphone blocks that end within it.
class SimulatedCall {
public:
    explicit SimulatedCall(testing::FedCapture& capture) : capture_(capture) {}

    void play_second() {
        ++second_;
        for (; (reads_ + 1) * LOOPBACK_FRAMES <= second_ * LOOPBACK_RATE; ++reads_) {
            // The 16 kHz samples up to this read's end, less those kept already.
            const std::size_t until = (reads_ + 1) * LOOPBACK_FRAMES * audio::SAMPLE_RATE / LOOPBACK_RATE;
            const double ts = static_cast<double>((reads_ + 1) * LOOPBACK_FRAMES) / LOOPBACK_RATE;
            capture_.feed_loopback(audio::PcmBuffer(until - loopback_samples_, 1000), ts);
            loopback_samples_ = until;
        }
        for (std::size_t b = 0; b < audio::SAMPLE_RATE / MIC_BLOCK; ++b) capture_.feed_mic(audio::PcmBuffer(MIC_BLOCK, -1000));
    }
    std::size_t second() const { return second_; }
    std::size_t loopback_reads() const { return reads_; }

private:
    testing::FedCapture& capture_;
    std::size_t second_ = 0, reads_ = 0, loopback_samples_ = 0;
};

// The spool writer's CPU seconds so far.
double writer_cpu() {
    const auto threads = bench::cpu_by_thread();
    const auto it = threads.find("capture-spool");
    return it == threads.end() ? 0.0 : it->second;
}

std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(file, ec);
    return ec ? 0 : n;
}

// Takes every byte the disk has left, a MiB at a time, so that the bench's own memory stays as it was.
void fill(const fs::path& filler) {
    const std::string chunk(1 << 20, 'f');
    std::ofstream out(filler, std::ios::binary);
    for (std::uintmax_t left = fs::space(filler.parent_path()).available; left > 0 && out;) {
        const auto n = std::min<std::uintmax_t>(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double outage_minutes = argc > 1 ? std::atof(argv[1]) : 40.0;
    const double speed = argc > 2 ? std::atof(argv[2]) : 100.0;
    const std::size_t before_outage = 60;
    const auto outage_end = before_outage + static_cast<std::size_t>(outage_minutes * 60);

    testing::TempDir home;
    const fs::path folder = home / "recordings";
    // Room for the whole spool and the WAV of the call, the catching up included.
    testing::PrivateTmpfs disk(folder, (outage_end + 900) * 100 * 1024);
    if (!disk.unavailable().empty()) {
        std::fprintf(stderr, "no private tmpfs here: %s\n", disk.unavailable().c_str());
        return 2;
    }
    if (!bench::start_engine_in(home, argv[0])) return 2;

    const auto capture = std::make_shared<testing::FedCapture>();
    const auto status = std::make_shared<audio::SpoolStatus>();
    SimulatedCall call(*capture);
    const fs::path spool_path = folder / ".call_bench.spool";
    audio::CaptureSpool spool(spool_path, capture, status, {1.0 / speed, 5.0 / speed});
    const fs::path filler = folder / "filler";

    std::printf("simulated call: %zu s, then %.0f min with the disk full, then room again; %.0fx real speed\n",
                before_outage, outage_minutes, speed);
    std::printf("%-8s %9s %12s %9s %9s %9s %9s\n", "phase", "call s", "writer ms/s", "RSS MiB", "peak MiB",
                "capture", "spool MiB");
    const auto start = std::chrono::steady_clock::now();
    double window_cpu = writer_cpu();
    std::size_t window_start = 0;
    std::optional<std::size_t> caught_up_at;
    const auto report = [&](const char* phase) {
        const double cpu = writer_cpu();
        const double per_second = 1000.0 * (cpu - window_cpu) / static_cast<double>(call.second() - window_start);
        std::printf("%-8s %9zu %12.3f %9.1f %9.1f %9.1f %9.1f\n", phase, call.second(), per_second,
                    static_cast<double>(bench::status_kib("VmRSS")) / 1024.0,
                    static_cast<double>(bench::status_kib("VmHWM")) / 1024.0,
                    static_cast<double>(capture->samples() * sizeof(std::int16_t)) / MIB,
                    static_cast<double>(size_of(spool_path)) / MIB);
        std::fflush(stdout);
        window_cpu = cpu;
        window_start = call.second();
    };

    while (!caught_up_at || call.second() < *caught_up_at + 60) {
        call.play_second();
        const std::size_t now = call.second();
        if (now == before_outage) {
            report("before");
            fill(filler);
        } else if (now == outage_end) {
            report("outage");
            fs::remove(filler);
        } else if (now > before_outage && now < outage_end && (now - before_outage) % 300 == 0) {
            report("outage");
        } else if (now > outage_end && !caught_up_at && status->safe) {
            caught_up_at = now;
            report("catch-up");
        }
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(now) / speed));
    }
    report("after");
    spool.stop();

    const audio::CaptureBuffers held = audio::read_spool(spool_path);
    std::printf("caught up %zu simulated s after the room came back; the spool holds %zu of %zu loopback reads, "
                "%zu copied (each once: %s)\n",
                *caught_up_at - outage_end, held.loopback_buf.size(), call.loopback_reads(), capture->copied(),
                capture->copied() == call.loopback_reads() ? "yes" : "no");
    return 0;
}
