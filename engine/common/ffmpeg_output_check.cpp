#include "engine/common/ffmpeg_output_check.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>

#include "engine/common/process.h"
#include "engine/common/python_number.h"

namespace quillora::common {

namespace {

constexpr std::uintmax_t DISK_FULL_BELOW_BYTES = 1024 * 1024;
constexpr auto PROBE_LIMIT = std::chrono::minutes(10);
constexpr int BELOW_NORMAL_NICENESS = 10;

// ffmpeg's figure is the time of the last block it wrote, the WAV's length that block's end.
double length_tolerance(double reported) { return std::max(0.5, reported * 0.01); }

std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "HH:MM:SS.cc", possibly negative.
std::optional<double> parse_clock(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const auto first = text.find(':'), second = text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const auto h = parse_number(text.substr(0, first));
    const auto m = parse_number(text.substr(first + 1, second - first - 1));
    const auto s = parse_number(text.substr(second + 1));
    if (!h || !m || !s) return std::nullopt;
    const double seconds = *h * 3600 + *m * 60 + *s;
    return negative ? -seconds : seconds;
}

std::uint32_t little_endian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The length in seconds of a WAV whose header sizes are those of a finished file.
std::optional<double> finished_wav_seconds(const std::filesystem::path& file, std::string& problem) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    unsigned char head[12];
    if (ec || !in.read(reinterpret_cast<char*>(head), sizeof head) || std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<char*>(head) + 8, 4) != "WAVE") {
        problem = "no WAV header";
        return std::nullopt;
    }
    if (little_endian(head + 4, 4) + std::uintmax_t{8} != size) {
        problem = "the WAV header's size does not match the file (its end was never written)";
        return std::nullopt;
    }
    std::uint32_t byte_rate = 0;
    for (std::uintmax_t offset = 12; offset + 8 <= size;) {
        unsigned char chunk[16];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
        const std::string_view id(reinterpret_cast<char*>(chunk), 4);
        const std::uint32_t chunk_size = little_endian(chunk + 4, 4);
        if (id == "fmt " && chunk_size >= 16 && in.read(reinterpret_cast<char*>(chunk), 16))
            byte_rate = little_endian(chunk + 8, 4);
        if (id == "data") {
            if (offset + 8 + chunk_size > size || byte_rate == 0) break;
            return static_cast<double>(chunk_size) / byte_rate;
        }
        offset += 8 + std::uintmax_t{chunk_size} + (chunk_size & 1);
    }
    problem = "the WAV has no whole data block";
    return std::nullopt;
}

// Reads every packet of the file with ffmpeg (copied to nowhere), which stops at the first error:
// a missing index or data cut short shows here.
bool reads_to_its_end(const std::filesystem::path& ffmpeg, const std::filesystem::path& file, std::string& problem) {
    SpawnOptions options;
    options.argv = {ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error", "-xerror", "-i", file.string(),
                    "-map", "0", "-c", "copy", "-f", "null", "-"};
    options.stderr_mode = StreamMode::Pipe;
    options.niceness = BELOW_NORMAL_NICENESS;
    const RunResult run = run_process(std::move(options), PROBE_LIMIT);
    if (run.started && !run.timed_out && run.exit_code == 0) return true;
    problem = "ffmpeg cannot read it back: " + (run.started ? run.err.substr(0, 300) : run.error);
    return false;
}

}  // namespace

std::optional<double> reported_output_seconds(std::string_view error_output) {
    const auto at = error_output.rfind("time=");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = error_output.substr(at + 5);
    return parse_clock(rest.substr(0, rest.find_first_of(" \r\n")));
}

OutputCheck check_ffmpeg_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& output,
                                std::string_view error_output) {
    OutputCheck check;
    try {
        std::error_code ec;
        if (std::filesystem::file_size(output, ec) == 0 || ec) {
            check.problem = "the output is empty";
            return check;
        }
        if (output.extension() != ".wav") {
            check.complete = reads_to_its_end(ffmpeg, output, check.problem);
            return check;
        }
        const auto seconds = finished_wav_seconds(output, check.problem);
        if (!seconds) return check;
        const auto reported = reported_output_seconds(error_output);
        if (reported && *seconds + length_tolerance(*reported) < *reported) {
            check.problem = "the output holds " + python_float_repr(*seconds) + " s of the " +
                            python_float_repr(*reported) + " s that ffmpeg reported";
            return check;
        }
        check.complete = true;
    } catch (const std::exception& e) {
        check.problem = e.what();
    }
    return check;
}

bool disk_is_full(const std::filesystem::path& folder, std::string_view error_output) {
    if (error_output.find("No space left on device") != std::string_view::npos) return true;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return false;
    return static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize < DISK_FULL_BELOW_BYTES;
}

}  // namespace quillora::common
