// The page's web process killed while a call is recorded, twice in a row: each time the cause is
// logged and the page comes back by itself and finds the recording going; a close asked while the page
// is gone keeps the window and the session; the call is then stopped and kept as usual.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "engine/audio/wav_file.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "tests/support/call_sounds.h"
#include "tests/support/process_lookup.h"
#include "tests/window/program/program_window.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Kills the program's web processes, as the system does to one that runs out of memory.
void kill_web_processes(ProgramWindow& program) {
    const auto web = children_named(program.pid(), "WebKitWebProcess");
    ASSERT_FALSE(web.empty()) << "no web process under the program";
    for (pid_t pid : web) ASSERT_EQ(::kill(pid, SIGKILL), 0);
}

TEST(WindowProgram, PageProcessKilledDuringACallComesBackAndTheCallIsKept) {
    CallSounds sounds(120);
    auto players = sounds.start_playing();
    ScopedEnv service("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    ProgramWindow program;
    std::ofstream(program.program_dir() / ".env") << "OPENAI_API_KEY=sk-test-window\n";
    // The same page runs each time it is loaded: first it starts the call; loaded again, it finds the
    // call going and, once the test has put "go" beside it, ends the call.
    program.write_page(R"JS(
      const api = window.quillora;
      const first = await api.state();
      if (first.phase === "idle") {
        report("start", await settle(api.start(null, 0, 0)));
        report("recording", await stateWhen(function (s) { return s.phase === "recording" && s.level_call > 0 && s.elapsed >= 1.5; }));
        return;
      }
      report("loaded-again", first);
      while (!(await fetch("go", {cache: "no-store"})).ok) await sleep(100);
      report("still-recording", await stateWhen(function (s) { return s.elapsed >= first.elapsed + 1; }));
      report("stop", await settle(api.stop()));
      const choice = await stateWhen(function (s) { return s.phase === "choice"; });
      report("choice", {session: choice.session, decided: await api.decide("keep")});
      report("idle", (await stateWhen(function (s) { return s.phase === "idle"; })).notice);
    )JS");
    program.start();
    ASSERT_EQ(program.wait_report("start"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
    const Json recording = program.wait_report("recording");
    ASSERT_EQ(recording["phase"], "recording");
    const Window window = program.window();

    // The second end comes soon after the first: its page is loaded after a pause, or at once when
    // the user asks to close meanwhile.
    double elapsed = recording["elapsed"].get<double>();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kill_web_processes(program);
        program.x().request_close(window);
        const Json again = program.wait_report("loaded-again");
        ASSERT_TRUE(again.is_object());
        EXPECT_EQ(again["phase"], "recording");
        EXPECT_EQ(again["session"]["source"], "app");
        EXPECT_GE(again["elapsed"].get<double>(), elapsed);
        elapsed = again["elapsed"].get<double>();
        EXPECT_TRUE(program.x().window_shown("Quillora"));
    }
    const std::string log = common::read_text_file(ProgramWindow::log_file().string());
    const std::string line = "[ERROR] The page's web process ended (it crashed): loading the page again";
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(line, at + 1), std::string::npos) << log;

    std::ofstream(program.ui_dir() / "go") << "go\n";
    const Json still = program.wait_report("still-recording");
    EXPECT_EQ(still["phase"], "recording");
    EXPECT_EQ(program.wait_report("stop"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
    const Json choice = program.wait_report("choice");
    ASSERT_TRUE(choice.is_object());
    EXPECT_EQ(choice["decided"], Json::parse(R"({"ok":true})"));
    EXPECT_EQ(program.wait_report("idle"), "kept");

    // The whole call is on disk, from before the first end of the page's process to the stop.
    const fs::path wav = foundation::RECORDINGS_DIR / ("call_" + choice["session"]["ts"].get<std::string>() + ".wav");
    ASSERT_TRUE(fs::exists(wav)) << wav;
    const audio::WavInfo info = audio::read_wav_info(wav);
    EXPECT_GE(static_cast<double>(info.frames) / info.sample_rate, still["elapsed"].get<double>() - 0.5);

    EXPECT_EQ(program.close_and_wait(), 0);
    for (const auto& r : program.reports()) EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
}

}  // namespace
}  // namespace quillora::testing
