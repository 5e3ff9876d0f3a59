#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/monitors.h"

namespace quillora::platform {

// Pixels of one grab: 4 bytes each in the order blue, green, red, alpha, rows from the top.
struct BgraImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes from one row to the next
};

// One open connection to the screen-grab facility. Use it from one thread only.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // Same numbering as list_monitors(): 0 = all monitors, 1 = primary.
    virtual std::vector<MonitorRect> monitors() = 0;

    // A full-resolution grab of rect. The view stays valid until the next grab or until the grabber
    // goes. Throws std::runtime_error when the grab fails.
    virtual BgraImageView grab(const MonitorRect& rect) = 0;
};

// Opens the screen-grab facility of this desktop; throws std::runtime_error when it cannot.
std::unique_ptr<ScreenGrabber> open_screen_grabber();

}  // namespace quillora::platform
