/*
 * Puts a plain coloured rectangle on the X display through a connection of its own. The
 * constructor opens the connection, creates the window and maps it; set_colour changes the
 * background and repaints; the destructor undoes both in reverse. Drawing calls end with XSync, so
 * the server has handled them when the method returns.
 */
#include "tests/screen/colour_window.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace quillora::testing {

struct ColourWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
};

namespace {
// Packs the channels as 0xRRGGBB, so {255, 128, 0} gives 0xFF8000. Nothing is clamped: a channel
// above 255 would spill into its neighbour.
unsigned long pixel_of(Rgb c) {
    return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) |
           static_cast<unsigned long>(c.b);
}
}  // namespace

ColourWindow::ColourWindow(const platform::MonitorRect& rect, Rgb colour) : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(nullptr);
    // Throwing from the constructor means the destructor does not run, so it never meets a null
    // display.
    if (!impl_->display) throw std::runtime_error("cannot open the test display");
    XSetWindowAttributes attributes{};
    // Keeps the window manager from moving or decorating the window, which must cover exactly the
    // given rectangle.
    attributes.override_redirect = True;
    attributes.background_pixel = pixel_of(colour);
    impl_->window = XCreateWindow(impl_->display, DefaultRootWindow(impl_->display), rect.left, rect.top,
                                  static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                  &attributes);
    XMapRaised(impl_->display, impl_->window);
    XSync(impl_->display, False);
}

ColourWindow::~ColourWindow() {
    XDestroyWindow(impl_->display, impl_->window);
    XCloseDisplay(impl_->display);
}

void ColourWindow::set_colour(Rgb colour) {
    // A new background leaves the pixels already shown as they are; the clear below paints them.
    XSetWindowBackground(impl_->display, impl_->window, pixel_of(colour));
    XClearWindow(impl_->display, impl_->window);
    XSync(impl_->display, False);
}

}  // namespace quillora::testing
