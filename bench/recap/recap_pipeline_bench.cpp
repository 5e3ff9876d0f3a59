// One recap run of a long session against the fake OpenAI service, which runs as a process of its
// own and answers at once, so that this process's CPU time and memory are the pipeline's: cutting,
// writing each chunk's WAV, the uploads, the filter, the prompt and the two files.
#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/support/bench_engine.h"
#include "bench/support/process_memory.h"
#include "engine/common/process.h"
#include "engine/foundation/paths.h"
#include "engine/recap/recap_pipeline.h"

namespace {

using namespace quillora;

struct CpuTimes {
    double user = 0, system = 0;
};

// RUSAGE_SELF takes in all threads of this process but none of its children, so the CPU time of
// the spawned server stays out of the figures. Each part is whole seconds plus microseconds: 2 s
// and 500000 us give 2.5.
CpuTimes cpu_times() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

// Writing 5 to clear_refs makes the kernel set VmHWM back to the present resident size. The
// temporary stream is flushed and closed at the end of the statement, so the reset is done before
// the caller goes on.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes one byte at a time so that nothing after the newline is taken out of the pipe. End of file
// or a read error also ends the line, so a server that dies early gives an empty or cut line,
// which the prefix check in main turns down.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const double hours = argc > 1 ? std::atof(argv[1]) : 3.0;
    testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 2;
    std::filesystem::create_directories(foundation::RECORDINGS_DIR);

    common::SpawnOptions server_options;
    server_options.argv = {FAKE_OPENAI_SERVER, "--key", "sk-bench-key-0123456789"};
    server_options.stdout_mode = common::StreamMode::Pipe;
    common::Child server = common::Child::spawn(server_options);
    std::string line = read_line(server.stdout_fd());
    const std::string prefix = "OPENAI_BASE_URL=";
    if (line.rfind(prefix, 0) != 0) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 2;
    }
    recap::OpenAIClient client("sk-bench-key-0123456789", line.substr(prefix.size()));

    audio::AudioTrack track(size_t(hours * 3600 * audio::SAMPLE_RATE));
    // Wrapping the index at 16000 keeps the sine's argument below about 1005, where a float is
    // still fine enough; a cycle takes about 100 samples.
    for (size_t i = 0; i < track.size(); ++i) track[i] = 0.3f * std::sin(float(i % 16000) * 0.0628f);
    const double track_mib = double(track.size() * sizeof(float)) / (1024.0 * 1024.0);
    const double chunk_mib = double(recap::CHUNK_DURATION_SEC) * audio::SAMPLE_RATE * sizeof(float) / (1024.0 * 1024.0);

    // The track is already filled here, so it counts in both rss_before and the later peak and
    // drops out of their difference. Resetting any earlier would let the set-up's own peak into
    // the result.
    reset_peak_memory();
    const double rss_before = bench::status_mib("VmRSS");
    const CpuTimes cpu_before = cpu_times();
    const auto wall_before = std::chrono::steady_clock::now();
    recap::RecapResult result = recap::transcribe_and_recap(&client, track, "", "20260101_090000");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const CpuTimes cpu_after = cpu_times();
    const double user = cpu_after.user - cpu_before.user, system = cpu_after.system - cpu_before.system;
    const double peak_beyond = bench::status_mib("VmHWM") - rss_before;

    // The track is split a second time just to count the chunks. This comes after the time and
    // memory readings, so it adds nothing to them.
    std::printf("session: %.2f h, %zu chunks, track %.1f MiB, one chunk %.1f MiB\n", hours,
                recap::split_audio(track).size(), track_mib, chunk_mib);
    std::printf("pipeline CPU time: %.3f s (user %.3f s, system %.3f s; wall %.3f s)\n", user + system, user,
                system, wall);
    std::printf("peak memory beyond the track: %.1f MiB\n", peak_beyond);
    std::printf("transcript: %zu bytes, recap: %zu bytes\n", result.transcript.size(), result.recap.size());
    server.kill_group(SIGTERM);
    server.wait();
    return 0;
}
