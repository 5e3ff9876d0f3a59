/*
 * Finds, moves, focuses, closes and types into the windows of a running program over the single X
 * connection that the constructor opens. Lookups go through the direct children of a window and
 * match the title and the map state; the two waiting calls repeat a lookup through eventually
 * until it succeeds or the limit passes. The commands take a window id that a lookup returned and
 * end with a flush, because Xlib buffers requests until something sends them. Key presses name no
 * window: the server delivers them by the current input focus, so focus comes first where that
 * matters.
 */
#include "tests/window/program/x11_window_control.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <X11/Xutil.h>

#include <stdexcept>

#include "tests/support/eventually.h"

namespace quillora::testing {

namespace {

constexpr auto POLL_EVERY = std::chrono::milliseconds(50);  // each look is a round trip to the X server

}  // namespace

// unique_ptr calls this only for a non-null display, so the throw after a failed open closes
// nothing.
void X11WindowControl::Close::operator()(_XDisplay* d) const { XCloseDisplay(d); }

X11WindowControl::X11WindowControl() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open $DISPLAY");
}

// Returns the first match from the bottom of the stack, so of two windows sharing a title it gives
// the lower one. A failed query and no match both give nullopt.
std::optional<Window> X11WindowControl::find(Window parent, const std::string& title) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_.get(), parent, &root, &up, &children, &count)) return std::nullopt;
    // Xlib allocates the child list; the guard frees it on every return path, and does nothing
    // when there are no children and the pointer is null.
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(display_.get(), children[i], &name) && name) {
            const bool match = title == name;
            XFree(name);
            XWindowAttributes attributes{};
            // The title alone is not enough: a window has it before it is mapped and keeps it
            // after being unmapped. IsViewable also requires every ancestor to be mapped.
            if (match && XGetWindowAttributes(display_.get(), children[i], &attributes) &&
                attributes.map_state == IsViewable)
                return children[i];
        }
    }
    return std::nullopt;
}

std::optional<Window> X11WindowControl::wait_for_window(const std::string& title, std::chrono::seconds limit) {
    std::optional<Window> found;
    // The predicate stores what it finds, so the caller gets the very window that ended the wait,
    // or nullopt from the last look.
    eventually([&] { return (found = find(DefaultRootWindow(display_.get()), title)).has_value(); }, limit, POLL_EVERY);
    return found;
}

std::optional<Window> X11WindowControl::wait_for_dialog(const std::string& title, std::chrono::seconds limit) {
    std::optional<Window> dialog;
    eventually([&] {
        const auto windows = windows_titled(title);
        // One match means only the main window is up. With exactly two, the upper one in the stack
        // is taken as the dialog.
        if (windows.size() == 2) dialog = windows[1];
        return dialog.has_value();
    }, limit, POLL_EVERY);
    return dialog;
}

std::vector<Window> X11WindowControl::windows_titled(const std::string& title) {
    std::vector<Window> found;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_.get(), DefaultRootWindow(display_.get()), &root, &up, &children, &count)) return found;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned i = 0; i < count; ++i) {  // stacking order, bottom first: the oldest window first
        char* name = nullptr;
        if (!XFetchName(display_.get(), children[i], &name) || !name) continue;
        const bool match = title == name;
        XFree(name);
        XWindowAttributes attributes{};
        if (match && XGetWindowAttributes(display_.get(), children[i], &attributes) && attributes.map_state == IsViewable)
            found.push_back(children[i]);
    }
    return found;
}

void X11WindowControl::focus(Window window) {
    // The window must already be viewable, or the server answers with a BadMatch error.
    // RevertToParent hands the focus to the nearest viewable ancestor once the window goes away.
    XSetInputFocus(display_.get(), window, RevertToParent, CurrentTime);
    XFlush(display_.get());
}

bool X11WindowControl::window_shown(const std::string& title) {
    return find(DefaultRootWindow(display_.get()), title).has_value();
}

// Only asks: the program receives a message and decides itself whether to close, so a caller has
// to wait for the window to disappear.
void X11WindowControl::request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_.get(), "WM_PROTOCOLS", False);
    // Format 32 makes Xlib read the data as longs, even where a long has 64 bits.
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
    // XGetGeometry gives a position relative to the parent window. Translating the window's own
    // origin overwrites x and y with root coordinates, and needs the root that the first call
    // filled in.
    XTranslateCoordinates(display_.get(), window, root, 0, 0, &x, &y, &child);
    return {x, y, width, height};
}

namespace {

void press_keysym(Display* d, KeySym sym, bool control) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) throw std::runtime_error("no key for keysym " + std::to_string(sym));
    // Index 0, 0 is the key without modifiers. For "A" that lookup gives "a", which differs, so
    // Shift is held; for "a" it matches and Shift stays up.
    const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode control_code = XKeysymToKeycode(d, XK_Control_L);
    // Modifiers go down before the key and come up after it, so the key event carries them and
    // none stays held for the next press.
    if (control) XTestFakeKeyEvent(d, control_code, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d, control_code, False, CurrentTime);
    XFlush(d);
}

}  // namespace

void X11WindowControl::press(const std::string& keysym_name, bool control) {
    const KeySym sym = XStringToKeysym(keysym_name.c_str());
    if (sym == NoSymbol) throw std::runtime_error("unknown keysym " + keysym_name);
    press_keysym(display_.get(), sym, control);
}

// The cast through unsigned char keeps a byte above 127 from turning into a huge sign-extended
// keysym where char is signed.
void X11WindowControl::type(const std::string& text) {
    // Printable ASCII characters are their own keysyms.
    for (const char c : text) press_keysym(display_.get(), static_cast<KeySym>(static_cast<unsigned char>(c)), false);
}

}  // namespace quillora::testing
