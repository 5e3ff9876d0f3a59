// Calls that the real program records on a small disk of their own (a tmpfs in this test's private
// mount namespace): a WAV that fits in the room free when its call started is saved whole, even when
// the call's spool has filled the disk meanwhile; a call whose WAV does not fit is held, and neither
// Close, a window close, a Start nor a retry on a disk still full lets it go, until a retry or the
// program's end (SIGTERM) saves it once there is room.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "engine/audio/wav_file.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "tests/support/private_tmpfs.h"
#include "tests/window/program/playing_call.h"
#include "tests/window/program/program_window.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr double CALL_SECONDS = 6.0;
// The WAV of a call stopped a little after CALL_SECONDS (it may hold a few frames less than the
// seconds the page saw); its spool takes about twice that.
constexpr std::uintmax_t WAV_BYTES = 44 + 2 * 16000 * static_cast<std::uintmax_t>(CALL_SECONDS + 1.5);
constexpr std::size_t DISK_BYTES = 4 << 20;

double wav_seconds(const fs::path& wav) {
    return static_cast<double>(audio::read_wav_info(wav).frames) / audio::SAMPLE_RATE;
}

// The page records a call of CALL_SECONDS and stops it; a call that is held is acked, started over
// and tried again, then (MODE "retry") tried until it is saved, or left for the program's end.
constexpr const char* PAGE = R"JS(
  const api = window.quillora;
  window.QL = {closeBlocked: function () { report("close-blocked", true); }};
  report("start", await settle(api.start(null, 0, 0)));
  let unsafe = false;
  report("recording", await stateWhen(function (s) {
    if (s.spool_safe === false) unsafe = true;
    return s.phase === "recording" && s.elapsed >= SECONDS;
  }));
  report("not-kept-safe", unsafe);
  await api.stop();
  const settled = async function (done) {
    for (;;) {
      const s = await api.state();
      if (s.phase === "choice" || done(s)) return s;
      await sleep(100);
    }
  };
  let s = await settled(function (s) { return s.phase === "error"; });
  if (s.phase === "error") {
    await api.ack();
    report("held", {state: s, after_ack: await api.state(), start: await api.start(null, 0, 0)});
    await api.retry_save();
    report("retried", await settled(function (s) { return s.phase === "error" && s.save_attempts >= 2; }));
    if (MODE !== "retry") return;
    s = await settled(function (s) { if (s.phase === "error") api.retry_save(); return false; });
  }
  report("choice", s);
  const decided = await api.decide("keep");
  await stateWhen(function (s) { return s.phase === "idle"; });  // the window may close from now on
  report("kept", decided);
)JS";

TEST(WindowProgram, ACallOnASmallDiskIsSavedWholeWhenItsWavFitsElseHeldUntilSaved) {
    testing::PrivateTmpfs disk(foundation::RECORDINGS_DIR, DISK_BYTES);  // before any thread
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    const PlayingCall call(600);
    ScopedEnv service("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");

    const struct {
        const char* name;
        std::uintmax_t free;  // at the call's start
        const char* mode;     // "saved", or how a held call is saved: "retry", "SIGTERM"
        bool told_not_safe;   // the page heard that the call was not kept safe on disk
    } cases[] = {
        {"room for the WAV and its spool", 3 * WAV_BYTES + (256 << 10), "saved", false},
        {"room for the WAV once its spool is gone", WAV_BYTES + (96 << 10), "saved", true},
        {"no room for the WAV, saved by a retry", 96 << 10, "retry", true},
        {"no room for the WAV, saved at the program's end", 96 << 10, "SIGTERM", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mode = c.mode;
        const fs::path filler = foundation::RECORDINGS_DIR / "filler";
        std::ofstream(filler, std::ios::binary) << std::string(fs::space(foundation::RECORDINGS_DIR).available - c.free, 'f');

        ProgramWindow program;
        std::ofstream(program.program_dir() / ".env") << "OPENAI_API_KEY=sk-test-window\n";
        program.write_page("const SECONDS = " + std::to_string(CALL_SECONDS) + ", MODE = " + Json(mode).dump() + ";\n" +
                           PAGE);
        program.start();
        ASSERT_EQ(program.wait_report("start"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
        const std::string ts = program.wait_report("recording")["session"]["ts"];
        EXPECT_EQ(program.wait_report("not-kept-safe"), c.told_not_safe);
        const fs::path wav = foundation::RECORDINGS_DIR / ("call_" + ts + ".wav");
        const fs::path spool = foundation::RECORDINGS_DIR / (".call_" + ts + ".spool");

        if (mode != "saved") {
            const Json held = program.wait_report("held");
            EXPECT_EQ(held["state"]["retry_save"], true) << held.dump();
            EXPECT_EQ(held["after_ack"]["phase"], "error") << "Close drops no held call";
            EXPECT_EQ(held["after_ack"]["retry_save"], true);
            EXPECT_EQ(held["start"]["ok"], false) << "a Start drops no held call";
            EXPECT_FALSE(fs::exists(wav));
            EXPECT_TRUE(fs::exists(spool)) << "the held call keeps its spool";
            program.x().request_close(program.window());
            EXPECT_EQ(program.wait_report("close-blocked"), true);
            EXPECT_TRUE(program.x().window_shown("Quillora")) << "the window stays while a call is held";
            const Json retried = program.wait_report("retried");
            EXPECT_EQ(retried["phase"], "error") << "a retry on a disk still full holds the call again";
            EXPECT_EQ(retried["save_attempts"], 2);
            fs::remove(filler);
        }
        if (mode == "SIGTERM") {
            ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
            const std::optional<int> status = program.wait_exit(120s);
            ASSERT_TRUE(status) << "the program did not end";
            EXPECT_EQ(*status, 128 + SIGTERM);
            ASSERT_TRUE(fs::exists(wav)) << "the program's end did not save the held call";
            EXPECT_GE(wav_seconds(wav), CALL_SECONDS - 0.5);
        } else {
            const Json choice = program.wait_report("choice");
            ASSERT_TRUE(fs::exists(wav));
            EXPECT_GE(wav_seconds(wav), CALL_SECONDS - 0.5);
            EXPECT_NEAR(wav_seconds(wav), choice["session"]["duration"].get<double>(), 0.5) << choice.dump();
            EXPECT_EQ(program.wait_report("kept"), Json::parse(R"({"ok":true})"));
            EXPECT_EQ(program.close_and_wait(), 0);
        }
        EXPECT_FALSE(fs::exists(spool)) << "the spool goes once the WAV is written";
        for (const auto& r : program.reports()) {
            EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
            EXPECT_NE(r.value("name", ""), "unexpected") << r.dump();
        }
        if (HasFailure()) std::printf("program log:\n%s\n", common::read_text_file(ProgramWindow::log_file().string()).c_str());
        for (const auto& entry : fs::directory_iterator(foundation::RECORDINGS_DIR)) fs::remove_all(entry.path());
    }
}

}  // namespace
}  // namespace quillora::testing
