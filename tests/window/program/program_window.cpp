/*
 * Runs a copy of the built program and turns marked lines of its output into reports that a test
 * can wait for. Call write_page before start, as the page carries the port bound in the
 * constructor. After start, readers on both output streams hand each line to take_line, which
 * stores reports under mutex_ and wakes wait_report. The loopback server's handler records
 * requested paths under the same mutex.
 */
#include "tests/window/program/program_window.h"

#include <gtest/gtest.h>

#include "engine/foundation/paths.h"
#include "tests/window/program/test_page.h"

namespace quillora::testing {

namespace fs = std::filesystem;

ProgramWindow::ProgramWindow() {
    fs::copy_file(QUILLORA_BINARY_DIR "/app/quillora", program_ / "quillora");
    fs::copy_file(QUILLORA_BINARY_DIR "/app/version.txt", program_ / "version.txt");
    // The X server is a member, so it is already constructed when this connection to it is made.
    x_.emplace();
    reports_server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        other_requests_.push_back(request.path);
        arrived_.notify_all();
        response.set_content("<!doctype html><p>foreign</p>", "text/html");
    });
    // Binding apart from listening makes the port known before the thread runs, so write_page can
    // use it as soon as the constructor returns.
    report_port_ = reports_server_.bind_to_any_port("127.0.0.1");
    if (report_port_ <= 0) throw std::runtime_error("no port for the report server");
    reports_thread_ = std::thread([this] { reports_server_.listen_after_bind(); });
}

// The readers go first because their callback uses this object. stop() makes the listening thread
// return so that join can finish; destroying a thread still joinable would terminate the test
// process.
ProgramWindow::~ProgramWindow() {
    stop_reading();
    program_process_.reset();  // kills the program's group when it still runs
    reports_server_.stop();
    if (reports_thread_.joinable()) reports_thread_.join();
}

void ProgramWindow::write_page(const std::string& script) { write_test_page(ui_dir(), report_port_, script); }

void ProgramWindow::stop_reading() {
    stdout_.reset();
    stderr_.reset();
}

void ProgramWindow::take_line(const std::string& line) {
    const auto at = line.find(REPORT_MARKER);
    if (at == std::string::npos) return;
    // With exceptions turned off, malformed JSON gives a discarded value, which the object check
    // below drops.
    Json report = Json::parse(line.substr(at + std::string_view(REPORT_MARKER).size()), nullptr, false);
    if (!report.is_object()) return;  // not a report, only a line that mentions the marker
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
    // taken_ runs parallel to reports_: both grow under one lock, so index i means the same report
    // in each.
    taken_.push_back(false);
    arrived_.notify_all();
}

// Reports from an earlier start are kept, so one not yet taken can still satisfy wait_report.
void ProgramWindow::start() {
    stop_reading();
    common::SpawnOptions options;
    options.argv = {(program_ / "quillora").string()};
    options.stdout_mode = common::StreamMode::Pipe;
    options.stderr_mode = common::StreamMode::Pipe;
    program_process_.emplace(common::Child::spawn(options));
    const auto take = [this](const std::string& line) { take_line(line); };
    stdout_.emplace(program_process_->stdout_fd(), take);
    stderr_.emplace(program_process_->stderr_fd(), take);
}

ProgramWindow::Json ProgramWindow::wait_report(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    // The test runs under the lock and once before any waiting, so a report that came early is
    // found. It also claims the report: with two named "loaded-again", the first call takes the
    // earlier and the second call the later.
    arrived_.wait_for(lock, limit, [&] {
        for (std::size_t i = 0; i < reports_.size(); ++i)
            if (!taken_[i] && reports_[i].is_object() && reports_[i].value("name", "") == name) {
                taken_[i] = true;
                found = reports_[i]["value"];
                return true;
            }
        return false;
    });
    if (!found) {
        std::string seen;
        for (const auto& r : reports_) seen += r.dump().substr(0, 400) + "\n";
        std::string output;
        for (const auto* lines : {&stdout_, &stderr_})
            if (*lines)
                for (const auto& l : (*lines)->lines()) output += l.substr(0, 300) + "\n";
        if (output.size() > 4000) output = output.substr(output.size() - 4000);
        // This failure does not stop the test; the caller goes on with a null value.
        ADD_FAILURE() << "no report \"" << name << "\"; reports so far:\n" << seen.substr(0, 4000)
                      << "\nthe program's output ends:\n" << output;
        return Json();
    }
    return *found;
}

std::vector<ProgramWindow::Json> ProgramWindow::reports() {
    std::lock_guard lock(mutex_);
    return reports_;
}

bool ProgramWindow::wait_output(const std::string& fragment, std::chrono::seconds limit) {
    if (!stdout_ || !stderr_) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Two streams: look at each in turn, briefly, until one has it.
    while (std::chrono::steady_clock::now() < deadline) {
        // Each stream gets up to 100 ms per turn, so the wait can overrun the limit slightly.
        for (OutputLines* lines : {&*stdout_, &*stderr_})
            if (lines->wait_for_line(fragment, std::chrono::milliseconds(100))) return true;
        if (stdout_->ended() && stderr_->ended()) return false;
    }
    return false;
}

std::vector<std::string> ProgramWindow::other_requests() {
    std::lock_guard lock(mutex_);
    return other_requests_;
}

Window ProgramWindow::window() {
    const auto shown = x_->wait_for_window("Quillora", std::chrono::seconds(120));
    if (!shown) throw std::runtime_error("the program's window never showed");
    return *shown;
}

std::optional<int> ProgramWindow::wait_exit(std::chrono::seconds limit) {
    if (!program_process_) return std::nullopt;
    return program_process_->wait_for(limit);
}

std::optional<int> ProgramWindow::close_and_wait(std::chrono::seconds limit) {
    // window() may itself wait up to 120 seconds and throw; limit counts only from the close
    // request.
    x_->request_close(window());
    return wait_exit(limit);
}

void ProgramWindow::end_x_server() {
    // Xlib by default exits a process whose server connection breaks. Afterwards x_ is empty, so
    // use wait_exit, not close_and_wait.
    x_.reset();
    xvfb_.end();
}

fs::path ProgramWindow::log_file() { return foundation::USER_DATA_DIR / "quillora.log"; }

}  // namespace quillora::testing
