#include "bench/window/bench_program.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/window/program/test_page.h"

namespace quillora::bench {

namespace fs = std::filesystem;

namespace {

// Added to the real page, in a file of its own (the page's policy runs no inline script): the
// moment the page's first `state` was answered, from the page's own mark, on the console.
constexpr const char* FIRST_STATE_REPORT = R"JS(
new PerformanceObserver(function (list, observer) {
  for (const entry of list.getEntries()) {
    if (entry.name !== "ql-first-state") continue;
    observer.disconnect();
    console.log(REPORT_MARKER + JSON.stringify({name: "first", value: {firstAnswer: performance.timeOrigin + entry.startTime}}));
  }
}).observe({type: "mark", buffered: true});
)JS";

void add_first_state_report(const fs::path& ui) {
    std::ifstream in(ui / "index.html");
    std::stringstream page;
    page << in.rdbuf();
    std::string html = page.str();
    const auto head = html.find("<head>");
    if (head == std::string::npos) throw std::runtime_error("the page has no <head>");
    html.insert(head + 6, "\n<script async src=\"bench_report.js\"></script>");
    std::ofstream(ui / "index.html") << html;
    std::ofstream(ui / "bench_report.js") << "const REPORT_MARKER = \"" << testing::REPORT_MARKER << "\";\n"
                                          << FIRST_STATE_REPORT;
}

}  // namespace

BenchProgram::BenchProgram(const std::string& page_script) {
    set_up();
    testing::write_test_page(ui_dir(), 0, page_script);
}

BenchProgram::BenchProgram() {
    set_up();
    fs::copy(QUILLORA_BINARY_DIR "/app/ui", ui_dir(), fs::copy_options::recursive);
    add_first_state_report(ui_dir());
}

void BenchProgram::set_up() {
    setenv("APPDATA", (home_ / "appdata").c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    xvfb_.emplace(1600, 1200);
    fs::copy_file(QUILLORA_BINARY_DIR "/app/quillora", program());
    fs::copy_file(QUILLORA_BINARY_DIR "/app/version.txt", program_ / "version.txt");
}

}  // namespace quillora::bench
