/*
 * The built program is run as a separate process on the real port 5000, and the in-process
 * background start is tried on the same port. The console tests wait for the port, send requests
 * as the extension would, interrupt the process group and then check exit status, output, log and
 * files. The window tests call the start function directly and look at its effect in this process.
 * Since the port is fixed, each test needs it free at the start and must release it at the end,
 * and none can run beside another user of that port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "backend/backend.h"
#include "backend/port_probe.h"
#include "backend/preparation.h"
#include "backend/service_start.h"
#include "engine/common/process.h"
#include "engine/common/unique_fd.h"
#include "engine/foundation/tool_discovery.h"
#include "tests/backend/media.h"
#include "tests/support/eventually.h"
#include "tests/support/log_watch.h"
#include "tests/support/process_lookup.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_lookup.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

constexpr const char* PROGRAM = QUILLORA_BINARY_DIR "/app/quillora";

// Also stops when the child has exited, so a failed start is reported at once and not after ten
// seconds. The result is then false, because only an answering port sets it.
bool wait_for_port_5000(common::Child& child) {
    bool answers = false;
    testing::eventually([&] { return (answers = loopback_port_answers(Backend::PORT)) || !child.running(); },
                        std::chrono::seconds(10), std::chrono::milliseconds(50));
    return answers;
}

// Reads until end of file, which a pipe gives only when every holder of its writing end is gone.
// The tests therefore wait for the child to exit first.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

// `quillora --backend-only` as a user starts it, with a per-user folder of its own and any further
// environment entries ("NAME=value").
struct ConsoleService {
    explicit ConsoleService(std::vector<std::string> environment = {}) {
        common::SpawnOptions options;
        // env sets the variables and then replaces itself with the program, so the child's pid is
        // that of the service. The search for its ffmpeg children relies on this.
        options.argv = {"/usr/bin/env", "APPDATA=" + appdata.path().string()};
        options.argv.insert(options.argv.end(), environment.begin(), environment.end());
        options.argv.insert(options.argv.end(), {PROGRAM, "--backend-only"});
        options.stdout_mode = common::StreamMode::Pipe;
        // Started in the body because the options need the path of appdata, which is already built
        // by then. The child is declared after the folder and so is destroyed before it.
        child.emplace(common::Child::spawn(options));
    }
    TempDir appdata;
    std::optional<common::Child> child;
    fs::path log_file() const { return appdata / "Quillora" / "quillora.log"; }
    fs::path recordings() const { return appdata / "Quillora" / "recordings"; }
};

// Holds 127.0.0.1:5000 as another program would.
struct HeldPort5000 {
    common::UniqueFd sock{::socket(AF_INET, SOCK_STREAM, 0)};
    HeldPort5000() {
        // Lets the bind succeed while closed connections of an earlier test still linger on the
        // port.
        const int on = 1;
        ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Backend::PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Listening matters as well as binding: a probe that connects gets an answer only from a
        // listening socket. A failure throws because a constructor cannot use gtest's ASSERT
        // macros.
        if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(sock.get(), 4) != 0)
            throw std::runtime_error("port 5000 is not free for the test");
    }
};

TEST(ConsoleService, ServesTheExtensionUntilCtrlC) {
    ASSERT_TRUE(fs::exists(PROGRAM));
    ConsoleService service;
    ASSERT_TRUE(wait_for_port_5000(*service.child));

    httplib::Client client("127.0.0.1", Backend::PORT);
    // The answer to an upload comes only after its conversion, which can outlast the client's
    // default limit.
    client.set_read_timeout(60, 0);
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    // Parsed on both sides, so key order and spacing do not matter. "app" is false in this mode,
    // which fits the 503 that reprocessing gets below.
    EXPECT_EQ(json::parse(health->body), json::parse(R"({"status":"ok","app":false,"language":"it"})"));

    TempDir media;
    const auto upload = client.Post("/upload", httplib::MultipartFormDataItems{
                                                   {"file", testing::opus_webm(media / "a.webm"), "a.webm", "audio/webm"}});
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200);
    const json stored = json::parse(upload->body);
    EXPECT_EQ(stored["state"], "saved");
    EXPECT_TRUE(fs::exists(service.appdata / "Quillora" / "recordings" / ("call_" + stored["ts"].get<std::string>() + ".wav")));
    const auto reprocess = client.Post("/reprocess", json{{"ts", stored["ts"]}}.dump(), "application/json");
    ASSERT_TRUE(reprocess);
    EXPECT_EQ(reprocess->status, 503);

    // The signal goes to the whole group, as a terminal does on Ctrl+C.
    service.child->kill_group(SIGINT);
    EXPECT_EQ(service.child->wait(), 0);
    const std::string out = read_all(service.child->stdout_fd());
    EXPECT_TRUE(out.starts_with("Quillora v")) << out;
    EXPECT_NE(out.find(" \u2014 Backend Only Mode\n"), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.0.1:5000"), std::string::npos) << out;
    EXPECT_NE(out.find("This backend supports the Chrome Extension.\n"
                       "Keep this window open while using the extension.\n"
                       "Press Ctrl+C to stop.\n\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("\nBackend stopped.\n")) << out;
    EXPECT_NE(testing::file_bytes(service.log_file()).find("[INFO] Backend shutdown by user (Ctrl+C)"), std::string::npos);
    // The port must be free again for the tests that follow.
    EXPECT_FALSE(loopback_port_answers(Backend::PORT));
}

TEST(ConsoleService, CtrlCStopsConversionsUnderWayKeepingTheOriginals) {
    TempDir media, tools, temp;
    // Two minutes of sound are quick to make here but slow to convert below, where the input is
    // read at playing speed.
    const std::string upload = testing::make_media(
        media / "long.webm", {"-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-c:a", "libopus", "-f", "webm"});
    // The real ffmpeg, reading its input at the input's own pace: a conversion of two minutes.
    const auto ffmpeg = foundation::find_ffmpeg();
    // Looked up with this process's own PATH, which never holds the wrapper; the script therefore
    // calls the real program and not itself.
    ASSERT_TRUE(ffmpeg);
    const fs::path paced = tools / "ffmpeg";
    // With exec the real ffmpeg takes over the shell's process, so a signal to that pid reaches it
    // directly.
    std::ofstream(paced) << "#!/bin/sh\nexec '" << ffmpeg->string() << "' -re \"$@\"\n";
    fs::permissions(paced, fs::perms::owner_all);
    ConsoleService service({"PATH=" + tools.path().string() + ":" + std::getenv("PATH"), "TMPDIR=" + temp.path().string()});
    ASSERT_TRUE(wait_for_port_5000(*service.child));

    // Posted from another thread, as the call returns only when the conversion has ended or been
    // cut.
    auto answer = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", Backend::PORT);
        client.set_read_timeout(180, 0);
        return client.Post("/upload", httplib::MultipartFormDataItems{{"file", upload, "long.webm", "audio/webm"}});
    });
    ASSERT_TRUE(testing::eventually([&] { return !testing::children_named(service.child->pid(), "ffmpeg").empty(); },
                                    std::chrono::seconds(10), std::chrono::milliseconds(10)));
    // ... and has begun its output in the recordings folder.
    const auto output_begun = [&] {
        // The original is stored in this folder too, so a file counts as output only when its
        // bytes differ from the upload.
        for (const auto& entry : fs::directory_iterator(service.recordings()))
            if (testing::file_bytes(entry.path()) != upload) return true;
        return false;
    };
    ASSERT_TRUE(testing::eventually(output_begun, std::chrono::seconds(10), std::chrono::milliseconds(10)));
    const auto interrupted = std::chrono::steady_clock::now();
    service.child->kill_group(SIGINT);
    // A limited wait turns a service that hangs into a failed test instead of a test that never
    // ends.
    const auto status = service.child->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the service still runs a minute after Ctrl+C";
    EXPECT_EQ(*status, 0);
    // The paced conversion would need about 120 seconds, so ending within 10 shows that it was
    // stopped and not finished.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10));

    // The client still gets a proper answer: the service replies to the open request before it
    // exits.
    const auto res = answer.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("interrotto"), std::string::npos) << res->body;
    // Only the original stays: no WAV, whole or partial, and nothing in the temporary folder.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(service.recordings())) kept.push_back(entry.path());
    // Without this the loop below would pass on an empty folder, where the original had been lost.
    ASSERT_FALSE(kept.empty());
    for (const auto& file : kept) EXPECT_EQ(testing::file_bytes(file), upload) << file;
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(ConsoleService, RefusesToStartWhenPort5000IsTaken) {
    // Declared before the service, so the port is already taken when the program starts.
    HeldPort5000 held;
    ConsoleService service;
    EXPECT_EQ(service.child->wait(), 1);
    // The whole output is compared, so the usual banner must not appear before the refusal.
    EXPECT_EQ(read_all(service.child->stdout_fd()),
              "ERROR: Port 5000 is already in use. Quillora backend is likely already running.\n");
    EXPECT_NE(testing::file_bytes(service.log_file()).find("[ERROR] Port 5000 already in use"), std::string::npos);
}

TEST(WindowService, StartsInTheBackgroundOnPort5000) {
    ASSERT_TRUE(flask_backend);
    _start_flask_backend();
    httplib::Client client("127.0.0.1", Backend::PORT);
    std::shared_ptr<httplib::Response> health;
    testing::eventually([&] {
        // The server starts on its own thread, so early requests may fail and are repeated. The
        // response is copied out because the result ends with this statement.
        if (auto res = client.Get("/health")) health = std::make_shared<httplib::Response>(*res);
        return health != nullptr;
    }, std::chrono::seconds(5), std::chrono::milliseconds(50));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // The backend lives in this process and would otherwise keep the port for the tests after it.
    flask_backend->stop();
}

TEST(WindowService, LeavesPort5000ToWhoeverHoldsItAndSaysNothing) {
    HeldPort5000 held;
    testing::LogWatch log;
    _start_flask_backend();
    // The choice is made before the call returns: no server thread was started to log later.
    EXPECT_TRUE(testing::threads_named("backend-server").empty());
    // An occupied port is an expected case for the window, unlike the console service, which logs
    // it as an error.
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace quillora::backend
