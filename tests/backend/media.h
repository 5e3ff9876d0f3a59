#pragma once

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/common/process.h"

namespace quillora::testing {

// Makes a media file with the real ffmpeg from lavfi sources: args go between "-y" and the output.
inline std::string make_media(const std::filesystem::path& out, std::vector<std::string> args) {
    common::SpawnOptions options;
    options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.push_back(out.string());
    options.stderr_mode = common::StreamMode::Pipe;
    const auto run = common::run_process(options, std::chrono::seconds(60));
    if (!run.started || run.exit_code != 0) throw std::runtime_error("ffmpeg could not make " + out.string() + ": " + run.err);
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two seconds of a tone, Opus in WebM: what the extension uploads as "file".
inline std::string opus_webm(const std::filesystem::path& out) {
    return make_media(out, {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libopus", "-f", "webm"});
}

// One second of test picture with a tone, in WebM; codec "libvpx-vp9" remuxes into MP4, "libvpx" (VP8)
// does not.
inline std::string video_webm(const std::filesystem::path& out, const std::string& codec) {
    return make_media(out, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                            "sine=duration=1", "-c:v", codec, "-deadline", "realtime", "-c:a", "libopus", "-f",
                            "webm"});
}

// The length ffprobe gives a media file as a whole; nothing when the file does not say (as a
// browser's chunked WebM does not).
inline std::optional<double> container_seconds(const std::filesystem::path& media) {
    common::SpawnOptions options;
    options.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", media.string()};
    options.stdout_mode = common::StreamMode::Pipe;
    const auto run = common::run_process(options, std::chrono::seconds(60));
    double seconds = 0;
    const char* end = run.out.data() + run.out.size();
    if (run.exit_code != 0 || std::from_chars(run.out.data(), end, seconds).ec != std::errc()) return std::nullopt;
    return seconds;
}

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillora::testing
