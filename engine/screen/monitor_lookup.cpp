/*
 * Picks a rectangle out of a monitor list by its index and formats rectangles as text.
 */
#include "engine/screen/monitor_lookup.h"

#include <stdexcept>
#include <string>

namespace quillora::screen {

platform::MonitorRect monitor_entry(const std::vector<platform::MonitorRect>& monitors, int monitor) {
    // The negative test comes first, because the cast to size_t would turn -1 into a huge index.
    // The count in the message leaves out entry 0, which stands for all monitors together: a list
    // of three entries reads "2 monitors".
    if (monitor < 0 || static_cast<size_t>(monitor) >= monitors.size())
        throw std::out_of_range("monitor " + std::to_string(monitor) + " is not in the monitor list (" +
                                std::to_string(monitors.size() > 0 ? monitors.size() - 1 : 0) + " monitors)");
    return monitors[static_cast<size_t>(monitor)];
}

std::string describe(const platform::MonitorRect& rect) {
    return "{\"left\": " + std::to_string(rect.left) + ", \"top\": " + std::to_string(rect.top) +
           ", \"width\": " + std::to_string(rect.width) + ", \"height\": " + std::to_string(rect.height) + "}";
}

}  // namespace quillora::screen
