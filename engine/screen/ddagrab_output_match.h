#pragma once

#include <optional>
#include <string>

#include "platform/monitors.h"

namespace quillora::screen {

// The Desktop Duplication output that shows monitor (1-based). Outputs usually follow the monitor
// order (output = monitor - 1) but not always, so the size ddagrab reports is compared with the
// monitor's: first against the cached probe, then against a fresh one. Empty when no output matches
// uniquely (the recorder then falls back to another grabber).
std::optional<int> _ddagrab_output_for(const std::string& ffmpeg, int monitor,
                                       const std::optional<platform::MonitorRect>& geo);

}  // namespace quillora::screen
