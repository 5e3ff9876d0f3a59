#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/screen/xvfb_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::bench {

// The built program in a temporary program folder with a bench page in its "ui", its per-user
// folder in a temporary home, on a private X server. The page reaches no other server: it reports
// through its console, which WebKit writes to the program's error output.
class BenchProgram {
public:
    explicit BenchProgram(const std::string& page_script);

    std::filesystem::path program() const { return program_ / "quillora"; }
    std::filesystem::path ui_dir() const { return program_ / "ui"; }
    std::filesystem::path log_file() const { return home_ / "appdata" / "Quillora" / "quillora.log"; }

private:
    testing::TempDir home_, program_;
    std::optional<testing::XvfbServer> xvfb_;
};

}  // namespace quillora::bench
