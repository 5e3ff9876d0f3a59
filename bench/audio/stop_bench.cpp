// The whole work of a stop, from the buffers the recorder holds to the WAV closed on disk
// (timeline rebuild, lag estimate, alignment, mix, 16-bit conversion, write), on a call written out
// as raw little-endian files:
//   lb_samples.i16  lb_lens.i32  lb_ts.f64  mic_samples.i16  mic_lens.i32
// Each length becomes one buffer, as the recorder keeps them. Prints one line per figure, in the
// same form as the numpy reference in bench/audio/stop_side_by_side.py reads:
//   STAGE name seconds (user u sys s) / TOTAL_SECONDS / LAG_SAMPLES / TRACK_SAMPLES / PEAK_BEYOND_BUFFERS_MIB
// Then, not counted in the total, the yardstick of save_wav: the same bytes written to a new file
// beside it with one plain write, and again with a flush to the disk after it:
//   PLAIN_WRITE_SECONDS s (with fsync s)
// With --floor SAMPLES it does, with the same call loaded, only what no stop can avoid: a fresh float
// track of that many samples made as the mix makes its own, written as the WAV.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_engine.h"
#include "bench/support/process_figures.h"
#include "engine/audio/capture_buffers.h"
#include "engine/audio/track_allocation.h"
#include "engine/audio/track_mixing.h"
#include "engine/audio/wav_file.h"
#include "engine/foundation/log.h"

namespace {

using namespace quillora;
using audio::CaptureBuffers;
using audio::PcmBuffer;

template <typename T>
std::vector<T> read_raw(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<T> out(bytes / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(T)));
    return out;
}

std::vector<PcmBuffer> split(const std::vector<std::int16_t>& samples, const std::vector<std::int32_t>& lens) {
    std::vector<PcmBuffer> buffers;
    buffers.reserve(lens.size());
    std::size_t at = 0;
    for (const std::int32_t n : lens) {
        if (n < 0 || at + static_cast<std::size_t>(n) > samples.size()) throw std::runtime_error("lengths overrun the samples");
        buffers.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                             samples.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n);
    }
    return buffers;
}

CaptureBuffers load_call(const std::filesystem::path& dir) {
    CaptureBuffers c;
    c.loopback_buf = split(read_raw<std::int16_t>(dir / "lb_samples.i16"), read_raw<std::int32_t>(dir / "lb_lens.i32"));
    c.loopback_ts = read_raw<double>(dir / "lb_ts.f64");
    c.mic_buf = split(read_raw<std::int16_t>(dir / "mic_samples.i16"), read_raw<std::int32_t>(dir / "mic_lens.i32"));
    return c;
}

struct Clock {
    double wall, user, sys;

    static Clock now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                seconds(u.ru_utime), seconds(u.ru_stime)};
    }
    Clock operator-(const Clock& o) const { return {wall - o.wall, user - o.user, sys - o.sys}; }
};

void print_stage(const char* name, const Clock& d) {
    std::printf("STAGE %-26s %.3f   (user %.3f sys %.3f)\n", name, d.wall, d.user, d.sys);
}

// The lag the alignment applied (or found and left), from its log record; none when it logged neither.
std::string logged_lag(const std::string& log) {
    std::smatch m;
    if (std::regex_search(log, m, std::regex(R"(_align_streams: shifted mic by (-?\d+) samples)"))) return m[1];
    if (std::regex_search(log, m, std::regex(R"(_align_streams: auto-sync not confident \(lag=(-?\d+))"))) return m[1];
    return "none";
}

std::string read_text_from(const std::filesystem::path& file, std::uintmax_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Seconds to write bytes to a new file with one plain write (and an fsync when flush), then close it.
// The disk is flushed first (not counted), as it was when save_wav began.
double plain_write_seconds(const std::string& bytes, const std::filesystem::path& file, bool flush) {
    ::sync();
    const Clock t0 = Clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) throw std::runtime_error("cannot write " + file.string());
        at += static_cast<std::size_t>(n);
    }
    if (flush) ::fsync(fd);
    ::close(fd);
    const double seconds = (Clock::now() - t0).wall;
    std::filesystem::remove(file);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const bool floor = argc == 5 && std::string(argv[1]) == "--floor";
    if (argc != 3 && !floor) {
        std::fprintf(stderr, "usage: %s [--floor SAMPLES] CALL_DIR OUT.wav\n", argv[0]);
        return 2;
    }
    const std::size_t floor_samples = floor ? std::stoull(argv[2]) : 0;
    const char* call_dir = argv[argc - 2];
    const char* out_wav = argv[argc - 1];
    testing::TempDir home;
    if (!bench::start_engine_in(home, argv[0])) return 2;

    const CaptureBuffers captured = load_call(call_dir);
    std::error_code ec;
    const std::uintmax_t log_start = std::filesystem::file_size(foundation::log_file_path(), ec);

    const long rss_before = bench::status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak (VmHWM) starts again from here
    const Clock t0 = Clock::now();
    std::size_t track_samples = 0;
    {
        const audio::AudioTrack track = floor ? audio::zeroed_track(floor_samples) : audio::_mix(captured);
        const Clock t1 = Clock::now();
        audio::save_wav(track, out_wav);
        const Clock t2 = Clock::now();
        track_samples = track.size();
        print_stage(floor ? "fresh track" : "mix", t1 - t0);
        print_stage("save_wav", t2 - t1);
        const Clock total = t2 - t0;
        std::printf("TOTAL_SECONDS %.3f   (user %.3f sys %.3f)\n", total.wall, total.user, total.sys);
    }
    const double peak_mib = static_cast<double>(bench::status_kib("VmHWM") - rss_before) / 1024.0;
    const double track_mib = static_cast<double>(track_samples) * sizeof(float) / (1024.0 * 1024.0);
    std::printf("LAG_SAMPLES %s\n", logged_lag(read_text_from(foundation::log_file_path(), ec ? 0 : log_start)).c_str());
    std::printf("TRACK_SAMPLES %zu (%.1f s)\n", track_samples, static_cast<double>(track_samples) / audio::SAMPLE_RATE);
    const std::string wav_bytes = read_text_from(out_wav, 0);
    const std::filesystem::path plain = std::string(out_wav) + ".plain";
    // The flushed write first: on a machine short of memory the first fresh file pays for the reclaim.
    const double flushed_seconds = plain_write_seconds(wav_bytes, plain, true);
    const double plain_seconds = plain_write_seconds(wav_bytes, plain, false);
    std::printf("PLAIN_WRITE_SECONDS %.3f (with fsync %.3f)\n", plain_seconds, flushed_seconds);
    std::printf("PEAK_BEYOND_BUFFERS_MIB %.0f (%.2f float tracks)\n", peak_mib, track_mib > 0 ? peak_mib / track_mib : 0.0);
    return 0;
}
