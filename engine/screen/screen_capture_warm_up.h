#pragma once

namespace quillora::screen {

// Starts a background thread that probes ffmpeg once (capabilities and, with Desktop Duplication,
// the display outputs, probed anew when refresh is true) so that starting a recording later finds
// the caches filled. Returns at once; failures are logged as warnings.
void _warm_up_screen_capture(bool refresh = false);

}  // namespace quillora::screen
