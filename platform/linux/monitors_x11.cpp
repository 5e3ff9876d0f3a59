/*
 * Reads the monitor layout from the X server. monitors_of asks RandR for the monitors, puts the
 * primary one first, falls back to the whole screen when that gives nothing, and last puts the
 * rectangle around them all in front. list_monitors does this over a connection opened for that
 * one call.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/linux/display_x11.h"
#include "platform/linux/monitors_x11.h"
#include "platform/monitors.h"

namespace quillora::platform {

namespace x11 {

namespace {

// XRRGetMonitors needs RandR 1.5, so 1.4 is refused while 1.5 and 2.0 pass.
bool has_randr_monitors(::Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(display, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

// Needs at least one rectangle, as it starts from the first. For {0, 0, 1920, 1080} and {-1280, 0,
// 1280, 1024} the edges become -1280, 0, 1920 and 1080, which gives {-1280, 0, 3200, 1080}.
MonitorRect bounding_rect(const std::vector<MonitorRect>& rects) {
    int left = rects.front().left, top = rects.front().top;
    int right = left + rects.front().width, bottom = top + rects.front().height;
    for (const auto& r : rects) {
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.left + r.width);
        bottom = std::max(bottom, r.top + r.height);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace

std::vector<MonitorRect> monitors_of(Display& display) {
    std::vector<MonitorRect> monitors;
    if (has_randr_monitors(display.get())) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> info(
            XRRGetMonitors(display.get(), display.root(), True, &count), &XRRFreeMonitors);
        display.check("XRRGetMonitors");
        std::vector<std::pair<bool, MonitorRect>> found;
        for (int i = 0; info && i < count; ++i) {
            const XRRMonitorInfo& m = info.get()[i];
            found.push_back({m.primary != 0, {m.x, m.y, m.width, m.height}});
        }
        // Stable, so the other monitors keep the server's order; with no primary, the first one
        // listed becomes entry 1.
        std::stable_partition(found.begin(), found.end(), [](const auto& f) { return f.first; });
        for (const auto& f : found) monitors.push_back(f.second);
    }
    if (monitors.empty()) {
        // No monitor list: the whole screen is the one monitor.
        ::Display* d = display.get();
        monitors.push_back({0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
    }
    // Computed from the real monitors before entry 0 exists; with a single monitor, entries 0 and
    // 1 are equal.
    monitors.insert(monitors.begin(), bounding_rect(monitors));
    return monitors;
}

}  // namespace x11

std::vector<MonitorRect> list_monitors() {
    x11::Display display;
    return x11::monitors_of(display);
}

std::string desktop_display_name() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

}  // namespace quillora::platform
