#pragma once

// The recordings that a browser's MediaRecorder made (shared/fixtures/browser-recordings, beside the
// checkout), with what their README gives as the truth about each.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::testing {

enum class BrowserVideo { none, empty, vp9, vp8 };

struct BrowserRecording {
    const char* name;        // <name>.file.webm, and <name>.video.webm when there is a video
    double decoded_seconds;  // every sample the file holds (the README's "decoded audio")
    BrowserVideo video;
    double last_timestamp_seconds;  // the recorder's last timestamp (the README's)
};

inline constexpr BrowserRecording BROWSER_RECORDINGS[] = {
    {"osc5_a", 4.44, BrowserVideo::none, 4.967},
    {"nots5_a", 3.84, BrowserVideo::none, 4.26},
    {"osc5_vp9", 2.82, BrowserVideo::empty, 4.826},
    {"wav60_a", 57.66, BrowserVideo::none, 59.834},
    {"wav60_vp9", 58.98, BrowserVideo::vp9, 59.974},
    {"pause60_vp8", 58.26, BrowserVideo::vp8, 59.884},
    {"trunc_wav60_a", 29.22, BrowserVideo::none, 31.144},  // cut by a crash in the middle of a cluster
};

// How far a WAV's length may be from the decoded length.
inline constexpr double DECODED_TOLERANCE_SECONDS = 0.1;

inline std::filesystem::path browser_recordings_dir() {
    return std::filesystem::path(QUILLORA_FIXTURES_DIR) / "browser-recordings";
}
inline std::filesystem::path audio_of(const BrowserRecording& r) {
    return browser_recordings_dir() / (std::string(r.name) + ".file.webm");
}
inline std::filesystem::path video_of(const BrowserRecording& r) {
    return browser_recordings_dir() / (std::string(r.name) + ".video.webm");
}

// The seconds of audio in a WAV's data block, by its header; nothing when it has none.
inline std::optional<double> wav_seconds(const std::filesystem::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    const auto le32 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    unsigned char head[12], chunk[8], format[16];
    if (!in.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
    std::uint32_t byte_rate = 0;
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
        const std::string_view id(reinterpret_cast<char*>(chunk), 4);
        const std::uint32_t size = le32(chunk + 4);
        if (id == "data") return byte_rate ? std::optional<double>(double(size) / byte_rate) : std::nullopt;
        if (id == "fmt " && size >= 16 && in.read(reinterpret_cast<char*>(format), 16)) {
            byte_rate = le32(format + 8);
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return std::nullopt;
}

}  // namespace quillora::testing
