#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace quillora::testing {

using Window = unsigned long;  // an X window id (Xlib stays out of test sources: its macros clash)

// What a window manager and a user do to the program's window, through Xlib on $DISPLAY.
class X11WindowControl {
public:
    X11WindowControl();  // throws std::runtime_error when $DISPLAY cannot be opened

    // The mapped top-level window titled `title`, waited for up to `limit`; none when it never shows.
    std::optional<Window> wait_for_window(const std::string& title, std::chrono::seconds limit);
    // The second mapped top-level window titled `title` (a dialog over the main window), waited for
    // up to `limit`; none when it never shows.
    std::optional<Window> wait_for_dialog(const std::string& title, std::chrono::seconds limit);
    // Whether a window with that title is still mapped.
    bool window_shown(const std::string& title);

    // Every mapped top-level window with that title, oldest first.
    std::vector<Window> windows_titled(const std::string& title);
    // Gives a window the keyboard focus, as a window manager does for a new dialog.
    void focus(Window window);

    // The window manager's close request (WM_DELETE_WINDOW).
    void request_close(Window window);
    void move_resize(Window window, int x, int y, unsigned width, unsigned height);

    struct Geometry {
        int x, y;
        unsigned width, height;
    };
    Geometry geometry(Window window);

    // Presses a key (an X keysym name such as "Return" or "a"), with Control when asked, as a user
    // at the keyboard does; `type` presses the keys of a text of printable ASCII.
    void press(const std::string& keysym_name, bool control = false);
    void type(const std::string& text);

private:
    std::optional<Window> find(Window parent, const std::string& title);
    struct Close {
        void operator()(_XDisplay* d) const;
    };
    std::unique_ptr<_XDisplay, Close> display_;
};

}  // namespace quillora::testing
