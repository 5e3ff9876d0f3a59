/*
 * Runs the page host as a child process and talks to it over two pipes: lines go to its standard
 * input, and a reader collects what it prints. An expression is sent inside a console.log with a
 * numbered marker, and its answer is the output line that holds the marker. Clicking, typing,
 * selecting and waiting are built on that exchange. The close request goes another way, over a
 * separate X11 connection.
 */
#include "tests/page/page_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

namespace quillora::testing {

namespace {

constexpr auto EVAL_TIMEOUT = std::chrono::seconds(3);

// A JSON string also serves as a JavaScript literal, and it escapes line breaks, so the text
// cannot split a one-line command.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Searches depth first, a window before its children, for a title equal to the given one; 0 when
// there is none.
Window find_window(Display* display, Window window, const char* title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = std::string(name) == title;
        XFree(name);
        if (match) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

PageSession::PageSession(const Options& options) {
    common::SpawnOptions spawn;
    spawn.argv = {QUILLORA_BINARY_DIR "/tests/page/quillora_page_host", "--scene", options.scene, "--language",
                  options.language, "--hostile", options.hostile ? "1" : "0", "--width", std::to_string(options.width),
                  "--height", std::to_string(options.height), "--controller",
                  options.real_controller ? "real" : "scripted"};
    spawn.stdin_mode = common::StreamMode::Pipe;
    spawn.stdout_mode = common::StreamMode::Pipe;
    spawn.stderr_mode = common::StreamMode::Null;  // the host sends its errors to standard output
    host_.emplace(common::Child::spawn(spawn));
    output_.emplace(host_->stdout_fd());
}

PageSession::~PageSession() {
    // The kill comes before the wait, which would otherwise last as long as the host runs.
    host_->kill_group();
    host_->wait();
    output_->wait_end(std::chrono::seconds(5));
    output_.reset();  // before the pipe it reads closes with host_
}

void PageSession::command(const std::string& line) { host_->write_stdin(line + "\n"); }

bool PageSession::wait_for_line(const std::string& fragment, std::chrono::seconds timeout) {
    return output_->wait_for_line(fragment, timeout);
}

std::optional<std::string> PageSession::eval(const std::string& expression) {
    // The first marker is "QLT 1 "; its closing space keeps it from matching "QLT 12 ", and a
    // fresh number keeps a late answer from passing for a newer one.
    const std::string marker = "QLT " + std::to_string(++next_id_) + " ";
    // Counted before sending, so that even an immediate answer falls inside the searched lines.
    const size_t start = output_->count();
    // The try turns a thrown error into an ordinary answer. A syntax error stops the whole line
    // from running, so no marker is printed and the call times out.
    command("console.log(" + quoted(marker) + " + JSON.stringify((() => { try { return (" + expression +
            "); } catch (e) { return 'EXC: ' + e.message; } })()));");
    const long found = output_->wait_for(
        [&](const std::string& line) { return line.find(marker) != std::string::npos; }, EVAL_TIMEOUT, start);
    if (found < 0) return std::nullopt;
    const std::string line = output_->lines()[static_cast<size_t>(found)];
    return line.substr(line.find(marker) + marker.size());
}

bool PageSession::wait_until(const std::string& expression, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Any truthy value counts. An exception or a timed-out answer is not "true", so it only
        // leads to another try. A try begun just before the deadline can still run for
        // EVAL_TIMEOUT.
        if (eval("Boolean(" + expression + ")") == "true") return true;
        // The page changes at its own pace (polls of about half a second); look again shortly.
        if (output_->wait_end(std::chrono::milliseconds(100))) return false;
    }
    return false;
}

bool PageSession::click(const std::string& id) {
    // An element that is not rendered has no client rectangles and counts as missing.
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e || e.getClientRects().length === 0) "
                "return false; e.focus(); e.click(); return true; })()") == "true";
}

bool PageSession::type(const std::string& id, const std::string& text) {
    // Setting the value from script fires no event, so the input event is sent by hand. The text
    // replaces the old value.
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e) return false; e.focus(); "
                "e.value = " + quoted(text) + "; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()") ==
           "true";
}

bool PageSession::check(const std::string& id, bool checked) {
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e) return false; if (e.checked !== " +
                (checked ? "true" : "false") + ") e.click(); return true; })()") == "true";
}

bool PageSession::select(const std::string& id, const std::string& value) {
    // A select given a value it has no option for becomes empty, so the final comparison reports
    // false.
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e) return false; e.value = " +
                quoted(value) + "; e.dispatchEvent(new Event('change', {bubbles: true})); return e.value === " +
                quoted(value) + "; })()") == "true";
}

std::vector<std::string> PageSession::calls() {
    const size_t start = output_->count();
    command("!calls");
    const long found =
        output_->wait_for([](const std::string& line) { return line.rfind("CALLS ", 0) == 0; }, EVAL_TIMEOUT, start);
    // A time-out gives the same empty list as a page that made no calls.
    if (found < 0) return {};
    return nlohmann::json::parse(output_->lines()[static_cast<size_t>(found)].substr(6)).get<std::vector<std::string>>();
}

void PageSession::request_close() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const Window window = find_window(display, DefaultRootWindow(display), "Quillora");
    if (window != 0) {
        XEvent event{};
        // This message asks the window to close instead of destroying it, which leaves the program
        // free to refuse. With an empty event mask the server delivers it to the client that
        // created the window.
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
}

std::vector<std::string> PageSession::output() const { return output_->lines(); }

std::vector<std::string> PageSession::script_errors() const {
    std::vector<std::string> errors;
    for (const auto& line : output())
        if (line.find("CONSOLE") != std::string::npos && line.find("ERROR") != std::string::npos) errors.push_back(line);
    return errors;
}

}  // namespace quillora::testing
