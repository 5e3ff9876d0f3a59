#pragma once

#include <vector>

#include "platform/linux/display_x11.h"
#include "platform/monitors.h"

namespace quillora::platform::x11 {

// The monitor list (entry 0 = all monitors, entry 1 = primary) read over an open connection.
std::vector<MonitorRect> monitors_of(Display& display);

}  // namespace quillora::platform::x11
