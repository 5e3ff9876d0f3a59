#pragma once

#include <string>
#include <vector>

#include "platform/monitors.h"

namespace quillora::screen {

// Entry monitor of a monitor list (0 = all monitors, 1 = primary). Throws std::out_of_range with a
// readable text when the list has no such entry.
platform::MonitorRect monitor_entry(const std::vector<platform::MonitorRect>& monitors, int monitor);

// The rectangle as a short text for log lines.
std::string describe(const platform::MonitorRect& rect);

}  // namespace quillora::screen
