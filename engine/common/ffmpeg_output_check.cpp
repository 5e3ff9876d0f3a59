#include "engine/common/ffmpeg_output_check.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <fstream>

#include "engine/common/process.h"

namespace quillora::common {

namespace {

constexpr std::uintmax_t DISK_FULL_BELOW_BYTES = 1024 * 1024;
constexpr auto PROBE_LIMIT = std::chrono::minutes(10);
constexpr int BELOW_NORMAL_NICENESS = 10;

// What ffmpeg prints when it could not write its output: the muxer's own failures, and the
// system's texts for a full disk or file system. Its complaints about the input (a cut file, a
// damaged packet dropped) are no sign of a cut output.
constexpr std::string_view WRITE_ERRORS[] = {
    "No space left on device", "Disk quota exceeded", "File too large",  "Error writing trailer",
    "av_interleaved_write_frame()", "Error submitting a packet to the muxer", "Error closing file",
};

std::uint32_t little_endian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// Whether the WAV's header sizes are those of a finished file: the RIFF size is the file's, and a
// data block lies whole inside it.
bool is_finished_wav(const std::filesystem::path& file, std::string& problem) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    unsigned char head[12];
    if (ec || !in.read(reinterpret_cast<char*>(head), sizeof head) || std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<char*>(head) + 8, 4) != "WAVE") {
        problem = "no WAV header";
        return false;
    }
    if (little_endian(head + 4, 4) + std::uintmax_t{8} != size) {
        problem = "the WAV header's size does not match the file (its end was never written)";
        return false;
    }
    bool has_format = false;
    for (std::uintmax_t offset = 12; offset + 8 <= size;) {
        unsigned char chunk[16];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
        const std::string_view id(reinterpret_cast<char*>(chunk), 4);
        const std::uint32_t chunk_size = little_endian(chunk + 4, 4);
        if (id == "fmt " && chunk_size >= 16) has_format = true;
        if (id == "data") {
            if (offset + 8 + chunk_size > size || !has_format) break;
            return true;
        }
        offset += 8 + std::uintmax_t{chunk_size} + (chunk_size & 1);
    }
    problem = "the WAV has no whole data block";
    return false;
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

std::optional<std::string> write_error_line(std::string_view error_output) {
    for (const std::string_view error : WRITE_ERRORS) {
        const auto at = error_output.find(error);
        if (at == std::string_view::npos) continue;
        const auto begin = error_output.find_last_of("\r\n", at);
        const auto line_start = begin == std::string_view::npos ? 0 : begin + 1;
        const auto line_end = error_output.find_first_of("\r\n", at);
        return std::string(error_output.substr(line_start, line_end == std::string_view::npos ? line_end : line_end - line_start));
    }
    return std::nullopt;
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
        if (const auto failed_write = write_error_line(error_output)) {
            check.problem = "ffmpeg could not write it: " + *failed_write;
            return check;
        }
        if (output.extension() != ".wav") {
            check.complete = reads_to_its_end(ffmpeg, output, check.problem);
            return check;
        }
        check.complete = is_finished_wav(output, check.problem);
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
