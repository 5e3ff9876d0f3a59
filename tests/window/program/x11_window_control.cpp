#include "tests/window/program/x11_window_control.h"

#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>

namespace quillora::testing {

void X11WindowControl::Close::operator()(_XDisplay* d) const { XCloseDisplay(d); }

X11WindowControl::X11WindowControl() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open $DISPLAY");
}

std::optional<Window> X11WindowControl::find(Window parent, const std::string& title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_.get(), parent, &root, &up, &children, &count)) return std::nullopt;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(display_.get(), children[i], &name) && name) {
            const bool match = title == name;
            XFree(name);
            XWindowAttributes attributes{};
            if (match && XGetWindowAttributes(display_.get(), children[i], &attributes) &&
                attributes.map_state == IsViewable)
                return children[i];
        }
    }
    return std::nullopt;
}

std::optional<Window> X11WindowControl::wait_for_window(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto w = find(DefaultRootWindow(display_.get()), title)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

bool X11WindowControl::window_shown(const std::string& title) {
    return find(DefaultRootWindow(display_.get()), title).has_value();
}

void X11WindowControl::request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_.get(), window, False, NoEventMask, &event);
    XFlush(display_.get());
}

void X11WindowControl::move_resize(Window window, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(display_.get(), window, x, y, width, height);
    XFlush(display_.get());
}

X11WindowControl::Geometry X11WindowControl::geometry(Window window) {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_.get(), window, &root, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(display_.get(), window, root, 0, 0, &x, &y, &child);
    return {x, y, width, height};
}

}  // namespace quillora::testing
