/*
 * Starts Xvfb as a child, reads from its stdout the display number it chose and sets DISPLAY from
 * it. Monitors are then laid out by running xrandr, which finds the server through DISPLAY, so
 * that must happen before end(). The destructor drops DISPLAY first and then stops the server.
 */
#include "tests/screen/xvfb_server.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace quillora::testing {

namespace {

void run_xrandr(const std::vector<std::string>& args) {
    common::SpawnOptions options;
    options.argv = {"xrandr"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stderr_mode = common::StreamMode::Pipe;
    const auto result = common::run_process(options, std::chrono::seconds(20));
    if (result.exit_code != 0) throw std::runtime_error("xrandr failed: " + result.err);
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
    common::SpawnOptions options;
    // With -displayfd 1 Xvfb picks a free display and writes its number to stdout. -noreset keeps
    // the monitors in place after the short-lived xrandr that defined them disconnects.
    options.argv = {"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                    std::to_string(width) + "x" + std::to_string(height) + "x24"};
    options.stdout_mode = common::StreamMode::Pipe;
    server_.emplace(common::Child::spawn(options));
    std::string number;
    for (;;) {
        pollfd p{server_->stdout_fd(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) throw std::runtime_error("Xvfb did not report its display");
        char c = 0;
        if (::read(server_->stdout_fd(), &c, 1) != 1) throw std::runtime_error("Xvfb ended early");
        // The newline ends the number: "99\n" gives the display ":99".
        if (c == '\n') break;
        number += c;
    }
    display_ = ":" + number;
    display_env_.emplace("DISPLAY", display_.c_str());
}

XvfbServer::~XvfbServer() {
    display_env_.reset();
    end();
}

void XvfbServer::end() {
    server_->kill_group(15);
    server_->wait_for(std::chrono::seconds(5));
}

void XvfbServer::define_monitors(const std::vector<platform::MonitorRect>& monitors) {
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        // A 1920 by 1080 monitor at left 1920, top 0 gives "1920/300x1080/200+1920+0"; the numbers
        // after the slashes are its size in millimetres.
        const std::string geometry = std::to_string(m.width) + "/300x" + std::to_string(m.height) + "/200+" +
                                     std::to_string(m.left) + "+" + std::to_string(m.top);
        run_xrandr({"--setmonitor", "M" + std::to_string(i + 1), geometry, i == 0 ? "screen" : "none"});
    }
}

}  // namespace quillora::testing
