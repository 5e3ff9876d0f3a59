#include "tests/page/page_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "engine/foundation/threads.h"

namespace quillora::testing {

namespace {

constexpr auto EVAL_TIMEOUT = std::chrono::seconds(3);

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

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
                  "--height", std::to_string(options.height)};
    spawn.stdin_mode = common::StreamMode::Pipe;
    spawn.stdout_mode = common::StreamMode::Pipe;
    spawn.stderr_mode = common::StreamMode::Null;  // the host sends its errors to standard output
    host_.emplace(common::Child::spawn(spawn));
    foundation::start_background_thread("page host output", [this] { read_output(); });
}

PageSession::~PageSession() {
    if (host_) {
        host_->kill_group();
        host_->wait();
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; });
}

void PageSession::read_output() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(host_->stdout_fd(), buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        std::lock_guard lock(mutex_);
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void PageSession::command(const std::string& line) { host_->write_stdin(line + "\n"); }

bool PageSession::wait_for_line(const std::string& fragment, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    size_t seen = 0;
    return changed_.wait_for(lock, timeout, [&] {
        for (; seen < lines_.size(); ++seen)
            if (lines_[seen].find(fragment) != std::string::npos) return true;
        return ended_;
    }) && !ended_;
}

std::optional<std::string> PageSession::eval(const std::string& expression) {
    const std::string marker = "QLT " + std::to_string(++next_id_) + " ";
    size_t start;
    {
        std::lock_guard lock(mutex_);
        start = lines_.size();
    }
    command("console.log(" + quoted(marker) + " + JSON.stringify((() => { try { return (" + expression +
            "); } catch (e) { return 'EXC: ' + e.message; } })()));");
    std::unique_lock lock(mutex_);
    std::optional<std::string> answer;
    changed_.wait_for(lock, EVAL_TIMEOUT, [&] {
        for (; start < lines_.size(); ++start) {
            const auto at = lines_[start].find(marker);
            if (at != std::string::npos) {
                answer = lines_[start].substr(at + marker.size());
                return true;
            }
        }
        return ended_;
    });
    return answer;
}

bool PageSession::wait_until(const std::string& expression, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (eval("Boolean(" + expression + ")") == "true") return true;
        // The page changes at its own pace (polls of about half a second); look again shortly.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; });
        if (ended_) return false;
    }
    return false;
}

bool PageSession::click(const std::string& id) {
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e || e.getClientRects().length === 0) "
                "return false; e.focus(); e.click(); return true; })()") == "true";
}

bool PageSession::type(const std::string& id, const std::string& text) {
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e) return false; e.focus(); "
                "e.value = " + quoted(text) + "; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()") ==
           "true";
}

bool PageSession::check(const std::string& id, bool checked) {
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e) return false; if (e.checked !== " +
                (checked ? "true" : "false") + ") e.click(); return true; })()") == "true";
}

bool PageSession::select(const std::string& id, const std::string& value) {
    return eval("(() => { const e = document.getElementById(" + quoted(id) + "); if (!e) return false; e.value = " +
                quoted(value) + "; e.dispatchEvent(new Event('change', {bubbles: true})); return e.value === " +
                quoted(value) + "; })()") == "true";
}

std::vector<std::string> PageSession::calls() {
    size_t start;
    {
        std::lock_guard lock(mutex_);
        start = lines_.size();
    }
    command("!calls");
    std::unique_lock lock(mutex_);
    std::vector<std::string> calls;
    changed_.wait_for(lock, EVAL_TIMEOUT, [&] {
        for (; start < lines_.size(); ++start)
            if (lines_[start].rfind("CALLS ", 0) == 0) {
                calls = nlohmann::json::parse(lines_[start].substr(6)).get<std::vector<std::string>>();
                return true;
            }
        return ended_;
    });
    return calls;
}

void PageSession::request_close() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const Window window = find_window(display, DefaultRootWindow(display), "Quillora");
    if (window != 0) {
        XEvent event{};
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

std::vector<std::string> PageSession::output() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> PageSession::script_errors() const {
    std::vector<std::string> errors;
    for (const auto& line : output())
        if (line.find("CONSOLE") != std::string::npos && line.find("ERROR") != std::string::npos) errors.push_back(line);
    return errors;
}

}  // namespace quillora::testing
