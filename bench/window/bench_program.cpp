/*
 * Builds a throw-away program folder and home on a private X server, so that a built program can
 * be started and measured there. Both constructors go through set_up and then fill the ui folder,
 * either with a test page or with a copy of the real page plus a reporting script. The page
 * reports by printing a marker followed by JSON, and wait_report picks the wanted report out of
 * the program's output lines. The CPU side is separate: process_tree and cpu_seconds_of both read
 * /proc through stat_fields.
 */
#include "bench/window/bench_program.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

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

void add_bench_scripts(const fs::path& ui, const std::string& extra_script) {
    std::ifstream in(ui / "index.html");
    std::stringstream page;
    page << in.rdbuf();
    std::string html = page.str();
    const auto head = html.find("<head>");
    if (head == std::string::npos) throw std::runtime_error("the page has no <head>");
    // 6 is the length of the head tag, so the script element lands right behind it, ahead of
    // everything else in the head.
    html.insert(head + 6, "\n<script async src=\"bench_report.js\"></script>");
    // The whole page is already in html, so opening the same file for writing, which empties it,
    // loses nothing.
    std::ofstream(ui / "index.html") << html;
    // The marker's definition goes first because both scripts after it may use REPORT_MARKER as
    // soon as they run.
    std::ofstream(ui / "bench_report.js") << "const REPORT_MARKER = \"" << testing::REPORT_MARKER << "\";\n"
                                          << FIRST_STATE_REPORT << extra_script;
}

}  // namespace

BenchProgram::BenchProgram(const std::string& page_script) {
    set_up(QUILLORA_BINARY_DIR "/app");
    testing::write_test_page(ui_dir(), 0, page_script);
}

BenchProgram::BenchProgram(const std::string& extra_script, const fs::path& app_dir) {
    set_up(app_dir);
    fs::copy(app_dir / "ui", ui_dir(), fs::copy_options::recursive);
    add_bench_scripts(ui_dir(), extra_script);
}

fs::path BenchProgram::add_build(const fs::path& app_dir) {
    // The folder belongs to this object and goes with it, so the returned path is good only while
    // the BenchProgram lives. The page is copied as it stands now; later changes to ui_dir don't
    // reach this build.
    const fs::path folder = other_builds_.emplace_back().path();
    fs::copy_file(app_dir / "quillora", folder / "quillora");
    fs::copy_file(app_dir / "version.txt", folder / "version.txt");
    fs::copy(ui_dir(), folder / "ui", fs::copy_options::recursive);
    return folder / "quillora";
}

void BenchProgram::set_up(const fs::path& app_dir) {
    // These change the environment of the calling process, and the program inherits them when it
    // is spawned, so it must be started after construction. Clearing WAYLAND_DISPLAY keeps GTK
    // from choosing a Wayland session over the private X server.
    setenv("APPDATA", (home_ / "appdata").c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    xvfb_.emplace(1600, 1200);
    fs::copy_file(app_dir / "quillora", program());
    fs::copy_file(app_dir / "version.txt", program_ / "version.txt");
}

namespace {

// The fields after a process's name in /proc/<pid>/stat (state first); empty once it is gone.
std::vector<std::string> stat_fields(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    // A process name may itself hold spaces and brackets, so the last closing bracket marks its
    // end: "42 (a) b) S 7" gives the fields "S" and "7".
    const auto close = all.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(all.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

std::optional<nlohmann::json> wait_report(testing::OutputLines& output, const std::string& name) {
    std::optional<nlohmann::json> value;
    const std::string_view marker = testing::REPORT_MARKER;
    output.wait_for(
        [&](const std::string& line) {
            const auto at = line.find(marker);
            if (at == std::string::npos) return false;
            // With exceptions turned off, a cut or garbled line parses to a discarded value, which
            // is no object and is skipped like a report of another name. If the time runs out,
            // value is still empty.
            const auto report = nlohmann::json::parse(line.substr(at + marker.size()), nullptr, false);
            if (!report.is_object() || report.value("name", "") != name) return false;
            value = report["value"];
            return true;
        },
        std::chrono::seconds(120));
    return value;
}

std::vector<int> process_tree(int root) {
    std::vector<std::pair<int, int>> parents;  // pid, ppid
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = stat_fields(name);
        if (fields.size() > 1) parents.emplace_back(std::stoi(name), std::stoi(fields[1]));
    }
    std::vector<int> tree{root};
    // The list grows while it is walked, hence the index instead of an iterator. With root 10 and
    // pairs (11, 10) and (12, 11), it becomes 10, 11 and then 10, 11, 12. The root is in the
    // result even if it has already gone.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

std::optional<double> cpu_seconds_of(int pid) {
    const auto fields = stat_fields(std::to_string(pid));
    // Counting starts at the state, the third field of stat, so utime and stime (14 and 15) are at
    // 11 and 12. They are in clock ticks: 150 + 50 at 100 ticks a second make 2.0 s.
    if (fields.size() < 13) return std::nullopt;
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace quillora::bench
