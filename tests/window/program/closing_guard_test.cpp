// The closing guard with a real session: while a call is recorded the window stays and the page is
// told once per close request; the session's first-half operations answer the page on the way.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/window/program/playing_call.h"
#include "tests/window/program/program_window.h"

namespace quillora::testing {
namespace {

using Json = nlohmann::ordered_json;

TEST(WindowProgram, ClosingIsRefusedWhileACallIsRecorded) {
    // The recording report below waits for a call level above 0, so sound has to be playing before
    // the page starts the session.
    const PlayingCall call;
    // Keeps requests to the service on loopback, away from the public address.
    ScopedEnv service("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    ProgramWindow program;
    // Children never inherit the key; the program reads it from the .env beside it.
    std::ofstream(program.program_dir() / ".env") << "OPENAI_API_KEY=sk-test-window\n";
    // The page runs the session in step with the test. The promise "twice" resolves on the second
    // closeBlocked, which holds the script in the recording phase until both close requests have
    // been refused; only then does it pause, resume and stop.
    program.write_page(R"JS(
      const api = window.quillora;
      const phase = function (wanted) { return stateWhen(function (s) { return s.phase === wanted; }); };
      let blocked = 0, released;
      const twice = new Promise(function (r) { released = r; });
      window.QL = {closeBlocked: function () { blocked += 1; report("close-blocked", blocked); if (blocked === 2) released(); }};
      report("start", await settle(api.start(null, 0, 0)));
      report("recording", await stateWhen(function (s) { return s.phase === "recording" && s.level_call > 0 && s.elapsed >= 1.5; }));
      await twice;
      report("pause", [await api.pause(), await api.pause()]);
      report("stop", await settle(api.stop()));
      const choice = await phase("choice");
      report("choice", {session: choice.session, wrong: await api.decide("maybe"), decided: await api.decide("discard")});
      const idle = await phase("idle");
      report("idle", {notice: idle.notice, session: idle.session, ack: await api.ack()});
    )JS");
    // Started only after the key file and the page are written, since the program reads both.
    program.start();
    EXPECT_EQ(program.wait_report("start"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
    const Json recording = program.wait_report("recording");
    EXPECT_EQ(recording["phase"], "recording");
    EXPECT_EQ(recording["session"]["source"], "app");

    const Window window = program.window();
    program.x().request_close(window);
    EXPECT_EQ(program.wait_report("close-blocked"), 1);
    EXPECT_TRUE(program.x().window_shown("Quillora"));
    // Sent only after the first report has arrived, so the values 1 and 2 show one report for each
    // request and not two for one.
    program.x().request_close(window);
    EXPECT_EQ(program.wait_report("close-blocked"), 2);

    // The same method toggles: the first call pauses, the second resumes, so stop is then called
    // on a running recording.
    EXPECT_EQ(program.wait_report("pause"), Json::parse(R"([{"ok":true,"phase":"paused"},{"ok":true,"phase":"recording"}])"));
    EXPECT_EQ(program.wait_report("stop"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
    const Json choice = program.wait_report("choice");
    // An unknown decision is refused without ending the choice, as the "discard" sent right after
    // it is still accepted.
    EXPECT_EQ(choice["wrong"], Json::parse(R"({"ok":false})"));
    EXPECT_EQ(choice["decided"], Json::parse(R"({"ok":true})"));
    EXPECT_TRUE(choice["session"]["duration"].is_number_integer()) << choice.dump();
    const Json idle = program.wait_report("idle");
    EXPECT_EQ(idle["notice"], "discarded");
    EXPECT_EQ(idle["ack"], true);

    // With the session discarded and the phase idle, the same kind of request now ends the
    // program.
    EXPECT_EQ(program.close_and_wait(), 0);
    // Goes through the reports again after the end, to catch script errors nobody waited for. A
    // value of 3 would mean that the last close was refused or an earlier one reported twice.
    for (const auto& r : program.reports()) {
        EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
        if (r.value("name", "") == "close-blocked") {
            EXPECT_LE(r["value"].get<int>(), 2);
        }
    }
}

}  // namespace
}  // namespace quillora::testing
