#pragma once

namespace quillora::app {

// The desktop window run: builds the session objects, opens the window on the page and returns its
// exit status when the window has closed.
int run_app();

}  // namespace quillora::app
