// The start's save of an interrupted call from a long spool: its time, the memory it peaks at, and
// what the process keeps resident once the call is saved.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/bench_engine.h"
#include "bench/support/process_memory.h"
#include "controller/interrupted_calls.h"
#include "engine/audio/capture_spool_file.h"

namespace {

using namespace quillora;
namespace fs = std::filesystem;

// A spool of `hours` as the recorder writes it: a loopback read and a microphone block of 512
// samples each every 32 ms, appended a second at a time; the samples a slow tone.
void write_spool(const fs::path& path, double hours) {
    std::ofstream out(path, std::ios::binary);
    out << audio::SPOOL_MARK;
    constexpr std::size_t BLOCK = 512;
    const auto blocks = static_cast<std::size_t>(hours * 3600 * audio::SAMPLE_RATE / BLOCK);
    audio::PcmBuffer tone(BLOCK);
    for (std::size_t i = 0; i < BLOCK; ++i) tone[i] = static_cast<std::int16_t>((i % 64) * 300 - 9600);
    for (std::size_t done = 0; done < blocks;) {
        audio::CaptureBuffers second;
        for (std::size_t k = 0; k < 31 && done < blocks; ++k, ++done) {
            second.loopback_buf.push_back(tone);
            second.loopback_ts.push_back(static_cast<double>((done + 1) * BLOCK) / audio::SAMPLE_RATE);
            second.mic_buf.push_back(tone);
        }
        std::string bytes;
        audio::append_spool_records(second, bytes);
        out << bytes;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double hours = argc > 1 ? std::atof(argv[1]) : 3.0;
    const testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 1;
    const fs::path folder = home / "recordings";
    fs::create_directories(folder);
    write_spool(folder / ".call_20261201_100000.spool", hours);
    std::printf("spool: %.2f h, %.0f MiB\n", hours, static_cast<double>(fs::file_size(folder / ".call_20261201_100000.spool")) / 1048576.0);
    const double before = bench::status_mib("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    const auto told = controller::save_interrupted_calls(folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("saved %zu call(s) in %.1f s; resident before %.0f MiB, peak %.0f MiB, after %.0f MiB\n", told.size(),
                seconds, before, bench::status_mib("VmHWM"), bench::status_mib("VmRSS"));
    return told.size() == 1 ? 0 : 1;
}
