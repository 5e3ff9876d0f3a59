#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/screen/xvfb_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::bench {

// The built program in a temporary program folder with a page in its "ui", its per-user folder in
// a temporary home, on a private X server. The page reaches no other server: it reports through its
// console, which WebKit writes to the program's error output.
class BenchProgram {
public:
    // A bench page made of page_script (see tests/window/program/test_page.h).
    explicit BenchProgram(const std::string& page_script);
    // The program's real page, which also reports, as "first", when its first `state` was answered.
    static BenchProgram with_real_page() { return BenchProgram(); }

    std::filesystem::path program() const { return program_ / "quillora"; }
    std::filesystem::path ui_dir() const { return program_ / "ui"; }
    std::filesystem::path log_file() const { return home_ / "appdata" / "Quillora" / "quillora.log"; }

private:
    BenchProgram();
    void set_up();

    testing::TempDir home_, program_;
    std::optional<testing::XvfbServer> xvfb_;
};

}  // namespace quillora::bench
