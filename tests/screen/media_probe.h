#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/screen/colour_window.h"

namespace quillora::testing {

// What ffprobe says of one stream of a media file.
struct StreamInfo {
    std::string codec_type;  // "video" or "audio"
    std::string codec_name;
    int width = 0, height = 0;
    double start_time = 0.0;
    double duration = 0.0;      // of the stream (or of the container when the stream has none)
    long long frames = 0;       // decoded frames (video)
    std::vector<double> frame_times;  // presentation time of each decoded video frame
};

std::vector<StreamInfo> probe_streams(const std::filesystem::path& media);
std::optional<StreamInfo> first_stream(const std::vector<StreamInfo>& streams, const std::string& type);

// The colour of pixel (x, y) of the video frame shown at time seconds (of the file's time line).
Rgb pixel_at(const std::filesystem::path& video, double seconds, int x, int y);

// The colour of pixel (x, y) in every decoded frame, in order.
std::vector<Rgb> pixel_series(const std::filesystem::path& video, int x, int y);

bool close_to(Rgb a, Rgb b, int tolerance = 12);

// A silent session WAV of the given length.
void write_silent_wav(const std::filesystem::path& path, double seconds);

// A 16-bit mono WAV whose header gives rate and frames; the samples are a sparse hole (cheap).
void write_sparse_wav(const std::filesystem::path& path, int rate, long long frames);

}  // namespace quillora::testing
