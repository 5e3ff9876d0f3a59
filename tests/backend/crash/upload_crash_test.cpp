#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>
#include <optional>

#include <httplib.h>

#include "engine/common/process.h"
#include "tests/backend/media.h"
#include "tests/support/eventually.h"
#include "tests/support/process_lookup.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* SERVICE = QUILLORA_BINARY_DIR "/tests/backend/crash/service_on_free_port";
constexpr const char* PROGRAM = QUILLORA_BINARY_DIR "/app/quillora";

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

int read_port(int fd) {
    std::string line;
    for (char c; line.find('\n') == std::string::npos && ::read(fd, &c, 1) == 1;) line += c;
    return line.empty() ? -1 : std::stoi(line);
}

// The service in its own process with its own user folders, converting an upload of an hour of plain
// 8 kHz audio: a conversion long enough to be caught at work.
class ProgramCrash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(PROGRAM));
        audio = testing::make_media(media / "long.wav",
                                    {"-f", "lavfi", "-i", "sine=duration=3600:sample_rate=8000", "-c:a", "pcm_u8", "-f", "wav"});
        common::SpawnOptions options;
        options.argv = env;
        options.argv.push_back(SERVICE);
        options.stdout_mode = common::StreamMode::Pipe;
        service = common::Child::spawn(options);
        const int port = read_port(service->stdout_fd());
        ASSERT_GT(port, 0);
        pending = std::async(std::launch::async, [this, port] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120, 0);
            return client.Post("/upload", httplib::MultipartFormDataItems{{"file", audio, "a.wav", "audio/wav"}});
        });
    }

    // The ffmpeg that writes the session WAV, once it is at work.
    std::optional<pid_t> converting_ffmpeg() const {
        return testing::wait_for_process_with_argument_containing((recordings / ".partial-").string(),
                                                                  std::chrono::seconds(15));
    }

    // The program's next start, which clears what an earlier run left; its exit status.
    int next_start() const {
        common::SpawnOptions program;
        program.argv = env;
        program.argv.insert(program.argv.end(), {PROGRAM, "--version"});
        program.stdout_mode = common::StreamMode::Pipe;
        return common::run_process(program, std::chrono::seconds(60)).exit_code;
    }

    TempDir appdata, temp, media;
    const std::vector<std::string> env = {"/usr/bin/env", "APPDATA=" + appdata.path().string(),
                                          "TMPDIR=" + temp.path().string()};
    const fs::path recordings = appdata / "Quillora" / "recordings";
    std::string audio;
    std::optional<common::Child> service;
    std::future<httplib::Result> pending;
};

TEST_F(ProgramCrash, AnUploadCutByACrashKeepsItsOriginalAndTheNextStartClearsTheRest) {
    // The program dies while ffmpeg writes the session WAV; ffmpeg is killed with it.
    const std::optional<pid_t> ffmpeg = converting_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    service->kill_group(SIGKILL);
    service->wait();
    ::kill(*ffmpeg, SIGKILL);
    pending.wait();

    const auto left = names_in(recordings);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[0].starts_with(".partial-") && left[0].ends_with(".wav")) << left[0];
    EXPECT_TRUE(left[1].starts_with("recording_ext_")) << "the original is in the recordings folder already";
    EXPECT_EQ(testing::file_bytes(recordings / left[1]), audio);
    EXPECT_FALSE(fs::is_empty(temp.path()));

    // The next start of the program clears what the crash left, and only that.
    EXPECT_EQ(next_start(), 0);
    EXPECT_EQ(names_in(recordings), std::vector<std::string>{left[1]});
    EXPECT_TRUE(fs::is_empty(temp.path())) << names_in(temp.path()).front();
    const std::string log = testing::file_bytes(appdata / "Quillora" / "quillora.log");
    EXPECT_NE(log.find("[INFO] Removed a leftover of an earlier run: " + (recordings / left[0]).string()), std::string::npos)
        << log;
}

TEST_F(ProgramCrash, TheKilledServicesFfmpegEndsWithItAndTheNextStartSweepsItsFile) {
    const std::optional<pid_t> ffmpeg = converting_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    // Only the service is killed, not its group: its ffmpeg must end with it all the same.
    ::kill(service->pid(), SIGKILL);
    service->wait();
    pending.wait();
    // Its lock on the file goes when it has ended, and only then may the next start sweep the file.
    testing::eventually([&] { return ::kill(*ffmpeg, 0) != 0; }, std::chrono::seconds(10));
    const auto written = names_in(recordings);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_TRUE(written[0].starts_with(".partial-")) << written[0];
    EXPECT_EQ(next_start(), 0);
    EXPECT_EQ(names_in(recordings), std::vector<std::string>{written[1]}) << "once it is gone, so is its file";
}

}  // namespace
}  // namespace quillora::backend
