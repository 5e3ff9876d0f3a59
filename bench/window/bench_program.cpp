#include "bench/window/bench_program.h"

#include <cstdlib>

#include "tests/window/program/test_page.h"

namespace quillora::bench {

namespace fs = std::filesystem;

BenchProgram::BenchProgram(const std::string& page_script) {
    setenv("APPDATA", (home_ / "appdata").c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    xvfb_.emplace(1600, 1200);
    fs::copy_file(QUILLORA_BINARY_DIR "/app/quillora", program());
    fs::copy_file(QUILLORA_BINARY_DIR "/app/version.txt", program_ / "version.txt");
    testing::write_test_page(ui_dir(), 0, page_script);
}

}  // namespace quillora::bench
