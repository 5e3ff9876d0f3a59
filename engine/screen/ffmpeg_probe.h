#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora::screen {

// What one ffmpeg build can do. "x11grab" is the X11 screen grabber of this platform layer; the
// Windows grabbers keep their own flags.
struct FfmpegCaps {
    bool ddagrab = false;                // Desktop Duplication source filter
    bool gdigrab = false;                // GDI input device
    bool x11grab = false;                // X11 input device
    std::vector<std::string> encoders;   // of "libx264", "h264_mf", "mpeg4", best first

    bool has_grabber() const { return ddagrab || gdigrab || x11grab; }
    bool operator==(const FfmpegCaps&) const = default;
};
nlohmann::ordered_json to_json(const FfmpegCaps& caps);

// Display output index (as ddagrab numbers them, from 0) -> (width, height).
using OutputSizes = std::map<int, std::pair<int, int>>;
std::string describe(const OutputSizes& sizes);  // for log lines

// The one process-wide lock that serialises every probe and guards both caches. Re-entrant.
std::recursive_mutex& _ffmpeg_probe_lock();

// The build's capabilities, probed once per ffmpeg path and cached for the life of the process.
FfmpegCaps _ffmpeg_caps(const std::string& ffmpeg);
FfmpegCaps _ffmpeg_caps_locked(const std::string& ffmpeg);  // caller holds the probe lock

// Whether the low-CPU ffmpeg screen recorder can be used: ffmpeg found, a grabber and an encoder.
bool _ffmpeg_capture_available();

// Sizes of the display outputs as ddagrab sees them; cached per path, probed again on refresh.
OutputSizes _ddagrab_output_sizes(const std::string& ffmpeg, bool refresh = false);
OutputSizes _ddagrab_output_sizes_locked(const std::string& ffmpeg, bool refresh);

// The record that the three listings describe (names framed by one blank on each side).
FfmpegCaps parse_ffmpeg_caps(std::string_view filters, std::string_view devices, std::string_view encoders);

// The size in "Opened dxgi output N with dimensions WxH" of ffmpeg's verbose output, if present.
std::optional<std::pair<int, int>> parse_dxgi_output_size(std::string_view verbose_log);

}  // namespace quillora::screen
