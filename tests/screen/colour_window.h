#pragma once

#include <memory>

#include "platform/monitors.h"

namespace quillora::testing {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A borderless window of one colour over a rectangle of the desktop ($DISPLAY), kept while the
// object lives.
class ColourWindow {
public:
    ColourWindow(const platform::MonitorRect& rect, Rgb colour);
    ~ColourWindow();
    void set_colour(Rgb colour);  // repainted when this returns

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillora::testing
