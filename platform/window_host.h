#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillora::platform {

// One call of the page's bridge. It is answered at most once, from any thread, without a lock of the
// caller's; the answer reaches the page on the window's event thread.
class BridgeCall {
public:
    virtual ~BridgeCall() = default;
    virtual const std::string& message() const = 0;  // the text the page posted
    virtual void resolve(const std::string& json) = 0;  // the page's promise completes with JSON.parse(json)
    virtual void reject(const std::string& json) = 0;   // the page's promise fails with JSON.parse(json)
};

struct WindowOptions {
    std::string title;
    long long width = 0, height = 0;        // held to the minimum and to what the toolkit can take
    std::optional<long long> x, y;          // none: the window manager places the window
    int min_width = 0, min_height = 0;
    std::string background;                 // "#RRGGBB", seen until the page has painted
};

struct WebViewOptions {
    std::string page_url;                   // the page the window opens
    std::string page_origin;                // "http://127.0.0.1:<port>": the only origin shown
    std::filesystem::path data_dir;         // the web view's persistent storage
    std::filesystem::path cache_dir;        // the web view's caches
    std::string bridge_name;                // the script message channel of the bridge
    // Runs at document start in the top frame of page_origin with post(text) in scope: post hands text
    // to bridge_call and returns a Promise that resolves with the text given to resolve, or rejects
    // with an Error whose message is the text given to reject.
    std::string bridge_script;
};

// Every handler runs on the window's event thread and must not block it.
struct WindowEvents {
    std::function<bool()> closing;                        // false keeps the window open
    std::function<void(double, double)> resized;          // outer width and height, logical pixels
    std::function<void(double, double)> moved;           // left and top
    std::function<void(std::shared_ptr<BridgeCall>)> bridge_call;  // calls from the top frame of page_origin only
    std::function<void(const std::string&)> navigation_refused;   // a page or frame outside page_origin
    // The web view's process ended without being asked to (crash, memory limit): cause in words. The
    // host then loads the page again by itself; a page that keeps ending is loaded again after a
    // growing pause, or at once when a close request is refused meanwhile.
    std::function<void(const std::string&)> page_process_ended;
};

// The window that shows the page. Made and run on the program's main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Runs script in the page without waiting for it; every failure is ignored. Any thread.
    virtual void run_script(const std::string& script) = 0;

    // Shows a save-file dialog over the window (with overwrite confirmation), opened in the user's
    // documents folder (desktop_shell.h), and waits for the user; none when cancelled. Any thread
    // except the window's event thread.
    virtual std::optional<std::filesystem::path> ask_save_path(const std::string& suggested_name,
                                                               const std::string& filter_label,
                                                               const std::string& filter_pattern) = 0;

    // Opens the web view on the page and runs the window's event loop until the window has closed.
    // Once, on the main thread. Throws std::runtime_error when the web view cannot be made.
    virtual void run() = 0;
};

// Loads the window toolkit and opens the display, naming the program application_id for the desktop.
// Main thread, before create_window_host. Throws std::runtime_error when no display can be opened.
void open_window_toolkit(const std::string& application_id);

// Makes the window (shown by run). Main thread, after open_window_toolkit.
std::unique_ptr<WindowHost> create_window_host(WindowOptions window, WebViewOptions view, WindowEvents events);

}  // namespace quillora::platform
