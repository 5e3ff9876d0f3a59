#pragma once

#include <filesystem>
#include <list>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/screen/xvfb_server.h"
#include "tests/support/output_lines.h"
#include "tests/support/temp_dir.h"

namespace quillora::bench {

// The built program in a temporary program folder with a page in its "ui", its per-user folder in
// a temporary home, on a private X server. The page reaches no other server: it reports through its
// console, which WebKit writes to the program's error output.
class BenchProgram {
public:
    // A bench page made of page_script (see tests/window/program/test_page.h).
    explicit BenchProgram(const std::string& page_script);
    // The program's real page, which also reports, as "first", when its first `state` was answered,
    // and runs extra_script (page JavaScript with REPORT_MARKER defined) beside it. app_dir: a build's
    // "app" folder (the program and its "ui"), by default this build's.
    static BenchProgram with_real_page(const std::string& extra_script = "",
                                       const std::filesystem::path& app_dir = QUILLORA_BINARY_DIR "/app") {
        return BenchProgram(extra_script, app_dir);
    }

    std::filesystem::path program() const { return program_ / "quillora"; }
    // Another build's program (from its "app" folder) beside this one, showing the same page with the
    // same home and X server, so that builds can be started in turns; the path of its program.
    std::filesystem::path add_build(const std::filesystem::path& app_dir);
    std::filesystem::path ui_dir() const { return program_ / "ui"; }
    std::filesystem::path log_file() const { return home_ / "appdata" / "Quillora" / "quillora.log"; }

private:
    BenchProgram(const std::string& extra_script, const std::filesystem::path& app_dir);
    void set_up(const std::filesystem::path& app_dir);

    testing::TempDir home_, program_;
    std::list<testing::TempDir> other_builds_;
    std::optional<testing::XvfbServer> xvfb_;
};

// The value of the page's report `name` from the program's output, once it has come (two minutes at most).
std::optional<nlohmann::json> wait_report(testing::OutputLines& output, const std::string& name);

// A process and all its descendants, from /proc.
std::vector<int> process_tree(int root);

// utime + stime of a process in seconds; none once it is gone.
std::optional<double> cpu_seconds_of(int pid);

}  // namespace quillora::bench
