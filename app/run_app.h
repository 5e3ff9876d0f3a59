#pragma once

namespace quillora::app {

// The desktop window run: builds the session objects, starts the services, opens the window on the
// page and returns its exit status (0) when the window has closed. Throws std::runtime_error when the
// window cannot be opened (no display, no web view); the caller's failure handling logs it.
int run_app();

}  // namespace quillora::app
