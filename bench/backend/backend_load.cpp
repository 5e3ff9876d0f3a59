// 50 clients poll /status and /health while 4 clients upload 100 MB each; reports failed requests,
// poll latency and throughput, upload speed, and the service's resident memory against idle. Then
// hostile clients (hostile_clients.h): 1,100 slow clients and a header flood. The service runs
// under a limit of 1,024 descriptors, as on a default desktop.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/backend/hostile_clients.h"
#include "bench/backend/service_figures.h"
#include "engine/common/process.h"
#include "engine/common/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillora::common::Child;
using quillora::common::SpawnOptions;
using quillora::common::StreamMode;
using quillora::bench::percentile;
using quillora::bench::resident_kib;

// Each poller is a thread with its own client, and its index parity decides which endpoint it asks
// first.
constexpr int POLLERS = 50;
constexpr int UPLOADERS = 4;

// Audio as the upload's "file": ~100 MB of stereo 48 kHz PCM in Matroska (quick to make and to
// convert, so the run measures the service rather than the codec).
fs::path make_upload(const fs::path& folder) {
    const fs::path file = folder / "upload.mkv";
    // The noise source is mono and -ac 2 doubles it: 546 s x 48,000 frames x 2 channels x 2 bytes
    // is 104,832,000 bytes of sound, plus the container.
    SpawnOptions options;
    options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "anoisesrc=d=546:c=pink:r=48000", "-ac", "2", "-c:a", "pcm_s16le", "-f", "matroska", file.string()};
    const auto run = quillora::common::run_process(options, std::chrono::minutes(5));
    if (!run.started || run.exit_code != 0) throw std::runtime_error("ffmpeg could not make the upload");
    return file;
}

// Blocks until the service prints its port, which it does after binding. Reading a byte at a time
// takes nothing beyond the newline; if the pipe closes before any digit arrives, std::stoi throws.
int read_port(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return std::stoi(line);
}

// Shared by the poller threads, so add takes the lock. The percentiles read ms without it, which
// holds only because every poller has been joined by then.
struct Latencies {
    std::mutex mutex;
    std::vector<double> ms;
    void add(double value) {
        std::lock_guard lock(mutex);
        ms.push_back(value);
    }
};


}  // namespace

int main() {
    quillora::common::ScratchDir work(fs::temp_directory_path(), "quillora-bench-");
    std::printf("making the 100 MB upload...\n");
    const fs::path upload_file = make_upload(work.path());
    const auto upload_size = fs::file_size(upload_file);

    // The slow clients need more descriptors than the service gets.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The soft limit may rise to the hard one without privileges. Child processes inherit it,
    // which is why the service is started through prlimit with its own 1,024.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    SpawnOptions options;
    // prlimit replaces itself with the command it runs, so service.pid() is the service's own
    // process and the memory figures are not those of a wrapper.
    options.argv = {"prlimit", "--nofile=1024", "--", BENCH_SERVICE, (work / "Quillora").string()};
    options.stdout_mode = StreamMode::Pipe;
    Child service = Child::spawn(options);
    const int port = read_port(service.stdout_fd());

    // One small upload first: it provides a session for the /status polls, and the idle memory is
    // read after the service has already handled an upload.
    httplib::Client seed("127.0.0.1", port);
    seed.set_read_timeout(600, 0);
    std::ifstream small(upload_file, std::ios::binary);
    // At 192,000 bytes a second, 200,000 bytes hold about one second of sound; the Matroska file
    // is simply cut there.
    std::string head(200000, '\0');
    small.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto seeded = seed.Post("/upload", httplib::MultipartFormDataItems{{"file", head, "a.mkv", "audio/webm"}});
    if (!seeded || seeded->status != 200) {
        std::fprintf(stderr, "seed upload failed\n");
        return 1;
    }
    const std::string ts = nlohmann::json::parse(seeded->body)["ts"];
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idle_kib = resident_kib(service.pid());

    std::atomic<bool> uploading{true};
    // The peak starts at the idle figure, so the reported growth cannot be negative.
    std::atomic<long> failed{0}, polls{0}, peak_kib{idle_kib};
    Latencies latencies;
    // Sized before the threads start; each uploader writes only its own slot, so no lock is
    // needed.
    std::vector<double> upload_seconds(UPLOADERS);

    std::thread memory_watch([&] {
        while (uploading) {
            // Only this thread writes the peak, so the separate load and store lose nothing. A
            // spike shorter than the 50 ms between samples can go unseen.
            peak_kib = std::max(peak_kib.load(), resident_kib(service.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<std::thread> pollers;
    for (int i = 0; i < POLLERS; ++i)
        pollers.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(30, 0);
            for (long n = 0; uploading; ++n) {
                // Poller 0 begins with /health and poller 1 with /status, then each alternates, so
                // both endpoints are under load at any time.
                const bool health = (n + i) % 2 == 0;
                const auto start = Clock::now();
                const auto res = client.Get(health ? "/health" : "/status/" + ts);
                // Failed requests are timed too, so a timeout shows up in the high percentiles.
                latencies.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!res || res->status != 200) ++failed;
                ++polls;
            }
        });
    const auto load_start = Clock::now();
    std::vector<std::thread> uploaders;
    for (int i = 0; i < UPLOADERS; ++i)
        uploaders.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(1800, 0);
            client.set_write_timeout(60, 0);
            // Held by shared_ptr because the provider is stored in a std::function, which must be
            // copyable, and a stream is not. Each uploader opens its own, so read positions stay
            // independent.
            auto source = std::make_shared<std::ifstream>(upload_file, std::ios::binary);
            httplib::MultipartFormDataProviderItems parts{
                {"file",
                 [source](size_t, httplib::DataSink& sink) {
                     char buffer[64 * 1024];
                     source->read(buffer, sizeof buffer);
                     // The last read is usually short and sets eof with bytes still in the buffer,
                     // so they are written before done() is called. When the size is an exact
                     // multiple of the buffer, a final empty read only ends the part.
                     if (source->gcount() > 0) sink.write(buffer, static_cast<size_t>(source->gcount()));
                     if (source->eof()) sink.done();
                     return true;
                 },
                 "upload.mkv", "audio/webm"}};
            const auto start = Clock::now();
            const auto res = client.Post("/upload", {}, httplib::MultipartFormDataItems{}, parts);
            upload_seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
            if (!res || res->status != 200) {
                std::fprintf(stderr, "upload %d failed: %s\n", i, res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
                ++failed;
            }
        });
    for (auto& t : uploaders) t.join();
    const double load_seconds = std::chrono::duration<double>(Clock::now() - load_start).count();
    // Cleared only after the uploaders are joined, so polling covers the whole load; the pollers
    // and the memory watch loop until then and could not be joined earlier.
    uploading = false;
    for (auto& t : pollers) t.join();
    memory_watch.join();

    std::printf("uploads: %d x %.1f MB in %.1f s (each %.1f-%.1f s, %.1f MB/s in all, conversion included)\n",
                UPLOADERS, upload_size / 1e6, load_seconds,
                *std::min_element(upload_seconds.begin(), upload_seconds.end()),
                *std::max_element(upload_seconds.begin(), upload_seconds.end()),
                UPLOADERS * upload_size / 1e6 / load_seconds);
    std::printf("polls: %ld by %d clients, %.0f requests/s; latency p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                polls.load(), POLLERS, polls / load_seconds, percentile(latencies.ms, 0.5),
                percentile(latencies.ms, 0.95), percentile(latencies.ms, 0.99), percentile(latencies.ms, 1.0));
    std::printf("failed requests: %ld\n", failed.load());
    std::printf("service resident memory: idle %.1f MB, peak %.1f MB (+%.1f MB; limit +64 MB)\n", idle_kib / 1024.0,
                peak_kib / 1024.0, (peak_kib - idle_kib) / 1024.0);
    // 1,100 connections exceed the service's 1,024 descriptors. The memory watch has ended, so
    // these two runs do not enter the peak above.
    const bool slow_ok = quillora::bench::run_slow_clients(port, service.pid(), 1100);
    const bool flood_ok = quillora::bench::run_header_flood(port, service.pid(), 8, 10);
    service.kill_group();
    // Resident figures are in KiB, so the limit is 65,536 and growth of exactly that passes. One
    // failed poll or upload is enough to fail the run.
    const bool within = failed == 0 && peak_kib - idle_kib <= 64 * 1024 && slow_ok && flood_ok;
    std::printf("%s\n", within ? "PASS" : "FAIL");
    return within ? 0 : 1;
}
