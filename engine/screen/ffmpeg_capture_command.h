#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/screen/ffmpeg_probe.h"
#include "platform/monitors.h"

namespace quillora::screen {

enum class CaptureSource { Ddagrab, Gdigrab, X11grab };

// Everything the ffmpeg recording command depends on.
struct CaptureCommandInput {
    std::string ffmpeg;
    FfmpegCaps caps;
    std::optional<int> ddagrab_output;                // Desktop Duplication output of the monitor
    std::optional<platform::MonitorRect> geometry;    // the monitor's rectangle
    std::string display;                              // X display for x11grab
    int fps = 0;
    std::string output_path;
};

struct CaptureCommand {
    CaptureSource source;
    std::vector<std::string> argv;
};

inline constexpr const char* NO_CAPTURE_METHOD = "nessun metodo di cattura schermo disponibile in ffmpeg";

// The recording command: Desktop Duplication when an output is known, else GDI, else X11 (both need
// the monitor's rectangle); the Matroska output is flushed frame by frame, so it stays readable
// up to the last frame or so when ffmpeg is killed. Throws std::runtime_error(NO_CAPTURE_METHOD) when none is usable.
CaptureCommand build_capture_command(const CaptureCommandInput& in);

// The scale filter: at most SCREEN_MAX_WIDTH wide, width and height even (H.264 with 4:2:0 needs it).
std::string capture_scale_filter();

}  // namespace quillora::screen
