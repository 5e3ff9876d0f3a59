#pragma once

#include <X11/Xlib.h>

#include <string>

namespace quillora::platform::x11 {

// One connection to the X display of $DISPLAY, closed when the object goes. X protocol errors on
// this connection are recorded instead of ending the process (Xlib's default), so a failed request
// becomes an exception at the call that made it. Errors are filed per connection in a registry under
// one process-wide lock, taken briefly by the constructor, `check`, `clear_errors` and Xlib's error
// handler; no caller lock is needed. One connection is used by one thread at a time.
class Display {
public:
    Display();  // throws std::runtime_error when the display cannot be opened
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    ::Display* get() const { return display_; }
    ::Window root() const;

    // Waits until the server has handled every request so far, then throws std::runtime_error
    // naming what when one of them failed.
    void check(const char* what);
    // Forgets errors recorded so far.
    void clear_errors();

private:
    ::Display* display_ = nullptr;
};

}  // namespace quillora::platform::x11
