/*
 * Shell scripts take the place of ffmpeg to check what the runner reports and what an upload
 * leaves behind when conversion fails. Each test writes a script into a folder that comes first on
 * PATH, then calls the runner directly or posts to a running service. A script can be replaced
 * between calls, because the next run picks up the new one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "backend/ffmpeg_runner.h"
#include "tests/backend/media.h"
#include "tests/backend/running_service.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A stand-in ffmpeg on PATH, for the endings the real one cannot be made to show on demand.
class FakeFfmpeg : public ::testing::Test {
protected:
    TempDir bin;
    TempDir home;
    TempDir temp;
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    // The system folders stay behind the fake one because the scripts need tools such as sleep and
    // seq.
    ScopedEnv path{"PATH", (bin.path().string() + ":/usr/bin:/bin").c_str()};

    // The stream closes before chmod, so the script is complete and executable when install
    // returns.
    void install(const std::string& body) {
        const fs::path script = bin / "ffmpeg";
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        ::chmod(script.c_str(), 0755);
    }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(temp.path())) << "temporary .txt left behind"; }
};

TEST_F(FakeFfmpeg, RunnerAnswersTheTailOfTheErrorOutputAndTheExitCode) {
    install("echo \"args: $*\" >&2; exit 0");
    // The runner itself puts -y ahead of the caller's arguments.
    EXPECT_EQ(_run_ffmpeg({"-i", "in put.webm"}, std::chrono::seconds(10)).text, "args: -y -i in put.webm\n");

    // Each line has 9 bytes, so 100 lines make 900; the runner keeps the last 600.
    install("i=0; while [ $i -lt 100 ]; do printf 'line %03d\\n' $i >&2; i=$((i+1)); done; exit 3");
    const FfmpegOutcome failed = _run_ffmpeg({}, std::chrono::seconds(10));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text.size(), 600u);
    EXPECT_TRUE(failed.text.ends_with("line 099\n"));

    // Octal 303 251 is é in UTF-8, while 377 is never valid there and becomes the replacement
    // character.
    install("printf 'caf\\303\\251 \\377' >&2; exit 1");
    EXPECT_EQ(_run_ffmpeg({}, std::chrono::seconds(10)).text, "caf\u00e9 \ufffd");
}

TEST_F(FakeFfmpeg, RunnerKillsARunPastItsLimit) {
    install("sleep 30");
    const auto started = std::chrono::steady_clock::now();
    const FfmpegOutcome outcome = _run_ffmpeg({}, std::chrono::seconds(1));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "timeout");
    // Well under the script's 30 seconds, so the run was cut short and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(FakeFfmpeg, FailedAudioConversionLeavesNoPartialWav) {
    testing::RunningService service(home / "Quillora");
    struct Case {
        const char* script;
        std::string reported;
    };
    // The first script prints 250 x's with spaces around them; the answer quotes 200, trimmed and
    // shortened. The second prints nothing, which leaves the brackets empty.
    const Case cases[] = {
        // Writes part of its output, then fails: the WAV must not pass for a recording.
        {"for last; do :; done; printf 'RIFF' > \"$last\"; printf '  %s  \\n' \"$(printf 'x%.0s' $(seq 250))\" >&2; exit 1",
         std::string(200, 'x')},
        {"exit 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        install(c.script);
        const auto res = service.client()->Post(
            "/upload", httplib::MultipartFormDataItems{{"file", "audio", "a.webm", "audio/webm"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        const std::string error = nlohmann::json::parse(res->body)["error"];
        EXPECT_TRUE(error.starts_with("estrazione audio fallita (" + c.reported + "); originale salvato in recording_ext_"))
            << error;
        // The originals of earlier cases are still here, so the check is on every name and not on
        // a count.
        for (const auto& entry : fs::directory_iterator(service.backend.RECORDINGS_DIR))
            EXPECT_TRUE(entry.path().filename().string().starts_with("recording_ext_")) << entry.path();
    }
}

}  // namespace
}  // namespace quillora::backend
