#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/common/process.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/output_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/window/program/x11_window_control.h"

namespace quillora::testing {

// The built program copied into a temporary program folder, run on a private X server with a test
// page in its "ui". What the page reports comes on the program's output as console messages; a
// loopback server stands for foreign pages and notes what it was asked for.
class ProgramWindow {
public:
    using Json = nlohmann::ordered_json;

    ProgramWindow();
    ~ProgramWindow();

    const std::filesystem::path& program_dir() const { return program_.path(); }
    std::filesystem::path ui_dir() const { return program_ / "ui"; }
    int report_port() const { return report_port_; }
    std::string report_origin() const { return "http://127.0.0.1:" + std::to_string(report_port_); }

    // The test page: the script runs as the page's first script (see test_page.h).
    void write_page(const std::string& script);

    void start();
    // The value of the first report of that name not taken yet; fails the test when none comes.
    Json wait_report(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(120));
    // Every report taken or not, in order of arrival.
    std::vector<Json> reports();
    // Paths the foreign server was asked for.
    std::vector<std::string> other_requests();
    // Waits until a line of the program's output (its page's console among it) in this start contains fragment.
    bool wait_output(const std::string& fragment, std::chrono::seconds limit = std::chrono::seconds(120));

    // The program's process id, once started.
    int pid() const { return program_process_ ? program_process_->pid() : -1; }

    X11WindowControl& x() { return *x_; }
    // The program's window, once shown.
    Window window();
    // Asks the window to close as a window manager does and waits for the program to end.
    std::optional<int> close_and_wait(std::chrono::seconds limit = std::chrono::seconds(60));
    std::optional<int> wait_exit(std::chrono::seconds limit);
    // Ends the private X server under the program (this test's own connection to it goes first).
    void end_x_server();

    // The program's log file (the per-user folder is shared with this test process).
    static std::filesystem::path log_file();

private:
    void take_line(const std::string& line);
    void stop_reading();

    TempDir program_;
    ScopedEnv no_wayland_{"WAYLAND_DISPLAY", nullptr};
    ScopedEnv no_accessibility_bus_{"NO_AT_BRIDGE", "1"};
    XvfbServer xvfb_{1600, 1200};
    std::optional<X11WindowControl> x_;
    httplib::Server reports_server_;
    int report_port_ = 0;
    std::thread reports_thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> reports_;
    std::vector<bool> taken_;
    std::vector<std::string> other_requests_;
    std::optional<common::Child> program_process_;
    // Both streams: WebKit writes the console to one and the program its own lines to the other.
    std::optional<OutputLines> stdout_, stderr_;
};

}  // namespace quillora::testing
