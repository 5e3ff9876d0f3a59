// Every test process gets its own user and temporary folders and a started engine, so no test touches the real
// user's files and each test case (CTest runs each in a process of its own) starts clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "backend/preparation.h"
#include "engine/foundation/engine_startup.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

namespace {
TempDir& home_dir() {
    static TempDir dir;
    return dir;
}
}  // namespace

const std::filesystem::path& test_home() { return home_dir().path(); }

}  // namespace quillora::testing

int main(int argc, char** argv) {
    using quillora::testing::test_home;
    std::filesystem::create_directories(test_home() / "appdata");
    std::filesystem::create_directories(test_home() / "home");
    std::filesystem::create_directories(test_home() / "config");
    std::filesystem::create_directories(test_home() / "tmp");
    setenv("APPDATA", (test_home() / "appdata").c_str(), 1);
    setenv("HOME", (test_home() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (test_home() / "config").c_str(), 1);
    // A temporary folder of its own too: the engine's start-up sweeps leftovers of crashed runs
    // there, and must never meet the live files of a test running beside this one.
    setenv("TMPDIR", (test_home() / "tmp").c_str(), 1);
    unsetenv("OPENAI_API_KEY");
    // Tests talk only to servers on loopback; a proxy from the caller's shell would take those
    // requests and could hold them until the client's ten-minute limit.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    ::testing::InitGoogleTest(&argc, argv);
    quillora::foundation::add_startup_step(quillora::backend::prepare_backend);
    if (!quillora::foundation::start_engine(argv[0])) return 2;
    const int status = RUN_ALL_TESTS();
    // Ends as the program does: detached background threads (a cloud copy, a worker) may still run,
    // so no static destructor may run under them. The private folders go first.
    std::error_code ignored;
    std::filesystem::remove_all(test_home(), ignored);
    std::fflush(nullptr);
    std::_Exit(status);
}
