/*
 * Turns ffmpeg's progress lines into a frame count and an estimate of the first frame's clock
 * time. The order of lines matters: "frame=" only stores a count, and the "out_time_us=" that
 * follows publishes it and moves the estimate.
 */
#include "engine/screen/ffmpeg_progress.h"

#include <charconv>
#include <string>

#include "engine/common/text.h"

namespace quillora::screen {

namespace {

std::optional<long long> whole_number(std::string_view raw) {
    const std::string trimmed = common::trim(raw);
    std::string_view text = trimmed;
    long long value = 0;
    const char* end = text.data() + text.size();
    // std::from_chars accepts a minus sign but no plus. Dropping the front leaves `end` valid.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

void FfmpegProgress::on_line(std::string_view raw, double now) {
    std::string ascii(raw);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    const std::string text = common::trim(ascii);
    const std::string_view t = text;

    if (t.starts_with("frame=")) {
        if (auto n = whole_number(t.substr(6))) frame_ = *n;
    } else if (t.starts_with("out_time_us=") && frame_ > 0) {
        const auto us = whole_number(t.substr(12));
        if (!us) return;
        const double out_time = static_cast<double>(*us) / 1'000'000.0;
        // With OUT_TIME_FRAMES_AHEAD at 0, 2000000 read at 105.0 gives 103.0; 4000000 read at
        // 106.9 gives 102.9, which replaces it.
        const double candidate = now - (out_time - OUT_TIME_FRAMES_AHEAD / fps_);
        if (!first_frame_wall_ || candidate < *first_frame_wall_) first_frame_wall_ = candidate;
        frames_ = static_cast<int>(frame_);
    }
}

}  // namespace quillora::screen
