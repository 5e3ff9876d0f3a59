/*
 * Runs the ffmpeg probes on a background thread ahead of the first recording; their answers are
 * dropped here, as the calls are made to fill the probes' caches.
 */
#include "engine/screen/screen_capture_warm_up.h"

#include <exception>

#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"
#include "engine/foundation/tool_discovery.h"
#include "engine/screen/ffmpeg_probe.h"

namespace quillora::screen {

void _warm_up_screen_capture(bool refresh) {
    // refresh is captured by value, because the thread can run on after this function has
    // returned.
    foundation::start_background_thread("screen-capture-warm-up", [refresh] {
        try {
            const auto ffmpeg = foundation::find_ffmpeg();
            if (ffmpeg && _ffmpeg_caps(ffmpeg->string()).ddagrab) _ddagrab_output_sizes(ffmpeg->string(), refresh);
        } catch (const std::exception& e) {
            foundation::_log.warning("screen capture warm-up failed: %s", e.what());
        }
    });
}

}  // namespace quillora::screen
