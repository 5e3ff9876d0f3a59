#include "platform/linux/display_x11.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quillora::platform::x11 {

namespace {

// Xlib has one error handler per process. Ours records errors of our own connections and passes
// every other error on to the handler that was installed before (a toolkit's, for example).
std::mutex registry_mutex;
std::map<::Display*, int> last_error;  // connection -> error code of its last failed request
XErrorHandler previous_handler = nullptr;

int record_error(::Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(registry_mutex);
        auto it = last_error.find(display);
        if (it != last_error.end()) {
            it->second = event->error_code;
            return 0;
        }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

void install_error_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previous_handler = XSetErrorHandler(record_error);
    });
}

}  // namespace

Display::Display() {
    install_error_handler_once();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        const char* name = std::getenv("DISPLAY");
        throw std::runtime_error(std::string("cannot open X display \"") + (name ? name : "") + "\"");
    }
    std::lock_guard lock(registry_mutex);
    last_error[display_] = Success;
}

Display::~Display() {
    {
        std::lock_guard lock(registry_mutex);
        last_error.erase(display_);
    }
    XCloseDisplay(display_);
}

::Window Display::root() const { return DefaultRootWindow(display_); }

void Display::check(const char* what) {
    XSync(display_, False);
    int code = Success;
    {
        std::lock_guard lock(registry_mutex);
        code = std::exchange(last_error[display_], Success);
    }
    if (code != Success) {
        char text[128] = {};
        XGetErrorText(display_, code, text, sizeof text);
        throw std::runtime_error(std::string(what) + " failed: " + text);
    }
}

void Display::clear_errors() {
    XSync(display_, False);
    std::lock_guard lock(registry_mutex);
    last_error[display_] = Success;
}

}  // namespace quillora::platform::x11
