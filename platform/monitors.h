#pragma once

#include <string>
#include <vector>

namespace quillora::platform {

// A monitor's rectangle in desktop pixels: top-left corner and size.
struct MonitorRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const MonitorRect&) const = default;
};

// The monitor list of the screen-grab facility: entry 0 covers all monitors together, entry 1 is
// the primary monitor, the others follow in the desktop's order. Opens and closes its own
// connection; throws std::runtime_error when the desktop cannot be reached.
std::vector<MonitorRect> list_monitors();

// The desktop that ffmpeg's screen grabber must open (the X display name here); empty when none.
std::string desktop_display_name();

}  // namespace quillora::platform
