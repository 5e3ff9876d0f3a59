#pragma once

#include <optional>
#include <string>

#include "engine/common/process.h"
#include "platform/monitors.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

// A private X server (Xvfb on a display number it picks itself) that DISPLAY points at for the life
// of the object.
class XvfbServer {
public:
    XvfbServer(int width, int height);
    ~XvfbServer();
    const std::string& display() const { return display_; }

    // Ends the X server now, as a desktop session's end does; the object then only waits to go.
    void end();

    // Defines the RandR monitors: the first takes the screen's output, the others none.
    void define_monitors(const std::vector<platform::MonitorRect>& monitors);

private:
    std::optional<common::Child> server_;
    std::string display_;
    std::optional<ScopedEnv> display_env_;
};

}  // namespace quillora::testing
