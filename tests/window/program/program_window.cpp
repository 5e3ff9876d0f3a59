#include "tests/window/program/program_window.h"

#include <gtest/gtest.h>

#include "engine/foundation/paths.h"
#include "tests/window/program/test_page.h"

namespace quillora::testing {

namespace fs = std::filesystem;

ProgramWindow::ProgramWindow() {
    fs::copy_file(QUILLORA_BINARY_DIR "/app/quillora", program_ / "quillora");
    fs::copy_file(QUILLORA_BINARY_DIR "/app/version.txt", program_ / "version.txt");
    x_.emplace();
    reports_server_.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        reports_.push_back(Json::parse(request.body, nullptr, false));
        taken_.push_back(false);
        arrived_.notify_all();
        response.set_header("Access-Control-Allow-Origin", "*");
    });
    reports_server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        other_requests_.push_back(request.path);
        arrived_.notify_all();
        response.set_content("<!doctype html><p>foreign</p>", "text/html");
    });
    report_port_ = reports_server_.bind_to_any_port("127.0.0.1");
    if (report_port_ <= 0) throw std::runtime_error("no port for the report server");
    reports_thread_ = std::thread([this] { reports_server_.listen_after_bind(); });
}

ProgramWindow::~ProgramWindow() {
    program_process_.reset();  // kills the program's group when it still runs
    reports_server_.stop();
    if (reports_thread_.joinable()) reports_thread_.join();
}

void ProgramWindow::write_page(const std::string& script) { write_test_page(ui_dir(), report_port_, script); }

void ProgramWindow::start() {
    common::SpawnOptions options;
    options.argv = {(program_ / "quillora").string()};
    options.stdout_mode = common::StreamMode::File;
    options.stdout_file = program_ / "stdout.txt";
    options.stderr_mode = common::StreamMode::File;
    options.stderr_file = program_ / "stderr.txt";
    program_process_.emplace(common::Child::spawn(options));
}

ProgramWindow::Json ProgramWindow::wait_report(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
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
        ADD_FAILURE() << "no report \"" << name << "\"; reports so far:\n" << seen.substr(0, 4000);
        return Json();
    }
    return *found;
}

std::vector<ProgramWindow::Json> ProgramWindow::reports() {
    std::lock_guard lock(mutex_);
    return reports_;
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
    x_->request_close(window());
    return wait_exit(limit);
}

fs::path ProgramWindow::log_file() { return foundation::USER_DATA_DIR / "quillora.log"; }

}  // namespace quillora::testing
