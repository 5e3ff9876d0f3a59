/*
 * Checks how the engine prepares, reaches and starts its HTTP service, both when the service is
 * there and when it could not be made. The state under test is three globals: the service pointer,
 * the availability flag and the text of the last failure. The test process is expected to have
 * prepared the service before the first test runs. Tests then break this state, either directly or
 * by preparing again with an unusable user folder, and the fixture puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "backend/backend.h"
#include "backend/extension_bridge.h"
#include "backend/preparation.h"
#include "backend/service_start.h"
#include "engine/common/unique_fd.h"
#include "engine/foundation/settings.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

using testing::LogWatch;
using testing::ScopedEnv;
using testing::TempDir;

// The engine's view of the service, put back as the test process's start-up left it.
class Bridge : public ::testing::Test {
protected:
    // These copies are taken when the fixture is built, before the test body. The shared pointer
    // also keeps the service alive while the global one is reset, so a test can still look at it.
    std::shared_ptr<Backend> saved_backend = flask_backend;
    bool saved_available = FLASK_AVAILABLE;
    std::string saved_error = FLASK_IMPORT_ERROR;
    void TearDown() override {
        flask_backend = saved_backend;
        FLASK_AVAILABLE = saved_available;
        FLASK_IMPORT_ERROR = saved_error;
    }
    void make_unavailable(const std::string& why) {
        flask_backend.reset();
        FLASK_AVAILABLE = false;
        FLASK_IMPORT_ERROR = why;
    }
};

// APPDATA pointing at a plain file, so that no folder of the service can be made under it.
struct UnusableUserFolder {
    // The order of these members matters: file is made inside dir, and appdata needs the path of
    // file. They are destroyed in reverse, so the variable's guard goes before the folder it
    // points into.
    TempDir dir;
    std::filesystem::path file = [this] {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement.
        std::ofstream(dir / "file") << "x";
        return dir / "file";
    }();
    ScopedEnv appdata{"APPDATA", file.c_str()};
};

TEST_F(Bridge, StartUpPreparedTheServiceAndItsFolders) {
    ASSERT_TRUE(FLASK_AVAILABLE) << FLASK_IMPORT_ERROR;
    ASSERT_TRUE(flask_backend);
    EXPECT_EQ(FLASK_IMPORT_ERROR, "");
    EXPECT_TRUE(std::filesystem::is_directory(testing::test_home() / "appdata" / "Quillora" / "recordings"));
    EXPECT_TRUE(std::filesystem::is_directory(testing::test_home() / "appdata" / "Quillora" / "recaps"));
}

// The service is available when this starts, so a failed preparation must also clear the earlier
// good state, not just leave a message.
TEST_F(Bridge, PreparationFailureIsRememberedNotRaised) {
    UnusableUserFolder user_folder;
    prepare_backend();
    EXPECT_FALSE(FLASK_AVAILABLE);
    EXPECT_FALSE(flask_backend);
    EXPECT_NE(FLASK_IMPORT_ERROR, "");
}

TEST_F(Bridge, StatesReachTheStoreAndTheHooksTheService) {
    _bridge_status("20250109_143000", "done", "recap text");
    EXPECT_EQ(flask_backend->status.find("20250109_143000")->recap, "recap text");

    bool recorded = false;
    _attach_backend_hooks({[&](auto&&...) { recorded = true; },
                           [](const std::string&) { return std::optional<std::string>("busy"); }});
    (*flask_backend->on_recording.get())("w.wav", std::nullopt, "ts");
    EXPECT_TRUE(recorded);
    EXPECT_EQ((*flask_backend->on_generate_recap.get())("ts"), "busy");

    // The language follows the settings at every call.
    const auto language = flask_backend->get_language.get();
    foundation::change_settings([](foundation::Settings& s) { s["language"] = "en"; });
    EXPECT_EQ((*language)(), "en");
    foundation::change_settings([](foundation::Settings& s) { s.erase("language"); });
    EXPECT_EQ((*language)(), "it");
}

TEST_F(Bridge, WithoutTheServiceNothingHappensAndNothingIsLogged) {
    // The process's service may carry hooks and states of earlier tests: it must stay as it was.
    const auto hook_before = saved_backend->on_recording.get();
    make_unavailable("std::runtime_error: no folder");
    LogWatch log;
    _bridge_status("20250110_101010", "error", std::nullopt, "boom");
    _attach_backend_hooks({[](auto&&...) {}, [](const std::string&) { return std::nullopt; }});
    EXPECT_EQ(log.text(), "");
    // This compares the pointers, so even an equal hook attached anew would be noticed.
    EXPECT_EQ(saved_backend->on_recording.get(), hook_before);
    EXPECT_EQ(saved_backend->status.find("20250110_101010"), nullptr);
}

// The user folder is made unusable so that the second try fails too. The failure text differing
// from the one planted here shows that the try took place.
TEST_F(Bridge, StartTriesOnceMoreThenWarnsAndStartsNothing) {
    make_unavailable("std::runtime_error: first try");
    UnusableUserFolder user_folder;
    LogWatch log;
    _start_flask_backend();
    EXPECT_FALSE(FLASK_AVAILABLE);
    EXPECT_NE(FLASK_IMPORT_ERROR, "std::runtime_error: first try");
    EXPECT_TRUE(log.contains("[WARNING] HTTP service unavailable: ")) << log.text();
}

// A listening socket on a free loopback port, as another program would hold it.
struct HeldPort {
    common::UniqueFd sock{::socket(AF_INET, SOCK_STREAM, 0)};
    int port = 0;
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
    // back in network byte order.
    HeldPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), size);
        ::listen(sock.get(), 4);
        ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
};

TEST_F(Bridge, ConsoleServiceEndsWithFailureWhenItCannotRun) {
    HeldPort held;
    LogWatch log;
    ::testing::internal::CaptureStdout();
    // The service itself is available at this point, so the port in use is the only reason for the
    // failure, and standard output must hold just this one line.
    EXPECT_EQ(run_console_service(held.port), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR: Port " + std::to_string(held.port) +
                  " is already in use. Quillora backend is likely already running.\n");
    EXPECT_TRUE(log.contains("[ERROR] Port " + std::to_string(held.port) + " already in use")) << log.text();

    make_unavailable("std::runtime_error: no folder");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_console_service(held.port), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("ERROR: ")) << out;
    // Two line ends mean the error and one line of advice.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(out.find("apt-get"), std::string::npos) << out;  // nothing is missing from the installation
}

TEST_F(Bridge, UnavailableServiceAdviceNamesTheFolderThatFailed) {
    UnusableUserFolder user_folder;
    prepare_backend();
    ASSERT_FALSE(FLASK_AVAILABLE);
    LogWatch log;
    ::testing::internal::CaptureStdout();
    // Port 0 names no particular port, so a port already in use cannot be the reason for this
    // failure.
    EXPECT_EQ(run_console_service(0), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string folder = (user_folder.file / "Quillora" / "recordings").string();
    const std::string advice = "The folder " + folder + " could not be created (Not a directory).";
    EXPECT_TRUE(out.starts_with("ERROR: The HTTP service is not available (")) << out;
    // The leading line break requires the advice to start a line of its own below the error.
    EXPECT_NE(out.find("\n" + advice), std::string::npos) << out;
    EXPECT_TRUE(log.contains("[ERROR] HTTP service unavailable: ")) << log.text();
    EXPECT_TRUE(log.contains(advice)) << log.text();
}

}  // namespace
}  // namespace quillora::backend
