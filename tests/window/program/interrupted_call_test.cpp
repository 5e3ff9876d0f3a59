// Calls cut short with the program: killed, asked to end as a logout does (SIGTERM, and SIGHUP right
// after it), or losing its X server. Each is in the archive at the next start with its audio, and the screen recorder of the
// call goes with the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include "engine/audio/wav_file.h"
#include "engine/foundation/paths.h"
#include "tests/screen/media_probe.h"
#include "tests/support/eventually.h"
#include "tests/support/process_lookup.h"
#include "tests/window/program/playing_call.h"
#include "tests/window/program/program_window.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

double wav_seconds(const fs::path& wav) {
    return static_cast<double>(audio::read_wav_info(wav).frames) / audio::SAMPLE_RATE;
}

// Gives the program a key and a test page whose script has `api` and `sleep` at hand.
void write_keyed_page(ProgramWindow& program, const std::string& script) {
    std::ofstream(program.program_dir() / ".env") << "OPENAI_API_KEY=sk-test-window\n";
    program.write_page(
        "const api = window.quillora;\n"
        "const sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };\n" +
        script);
}

TEST(WindowProgram, ACallCutShortWithTheProgramIsInTheArchiveAtTheNextStart) {
    const PlayingCall call(600);
    ScopedEnv service("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");

    const struct {
        const char* name;
        std::function<void(ProgramWindow&)> end;
        bool wav_before_exit;
        int seconds = 10;  // of the call before it is cut short
    } cases[] = {
        {"kill -9", [](ProgramWindow& p) { ::kill(p.pid(), SIGKILL); }, false},
        {"SIGTERM", [](ProgramWindow& p) { ::kill(p.pid(), SIGTERM); }, true},
        // A logout's session manager follows its SIGTERM with a SIGHUP, which comes while the save of
        // a call this long is under way: the save goes on.
        {"SIGTERM then SIGHUP",
         [](ProgramWindow& p) {
             ::kill(p.pid(), SIGTERM);
             std::this_thread::sleep_for(50ms);
             ::kill(p.pid(), SIGHUP);
         },
         true, 40},
        {"X server ended", [](ProgramWindow& p) { p.end_x_server(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ts;
        {
            ProgramWindow program;
            write_keyed_page(program, "const SECONDS = " + std::to_string(c.seconds) + ";\n" + R"JS(
              report("start", await settle(api.start(null, true, 1)));
              for (;;) {
                const s = await api.state();
                if (s.phase === "recording" && s.video && s.elapsed >= SECONDS) { report("recorded", s); break; }
                await sleep(100);
              }
            )JS");
            program.start();
            ASSERT_EQ(program.wait_report("start"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
            ts = program.wait_report("recorded")["session"]["ts"];
            ASSERT_TRUE(process_with_argument_containing("video_raw_" + ts)) << "no screen recorder to end";
            c.end(program);
            const std::optional<int> status = program.wait_exit(120s);
            ASSERT_TRUE(status) << "the program did not end";
            const fs::path wav = foundation::RECORDINGS_DIR / ("call_" + ts + ".wav");
            if (c.wav_before_exit) {
                EXPECT_EQ(*status, 128 + SIGTERM) << "ended by the first signal's own exit";
                ASSERT_TRUE(fs::exists(wav)) << "no WAV when the program had ended";
                EXPECT_GE(wav_seconds(wav), c.seconds - 2.0);
            }
            EXPECT_TRUE(eventually([&] { return !process_with_argument_containing("video_raw_" + ts); }, 30s, 100ms))
                << "the screen recorder outlived the program";
        }

        ProgramWindow next;
        write_keyed_page(next, "const ts = " + Json(ts).dump() + ";\n" + R"JS(
          for (;;) {
            const row = (await api.sessions()).find(function (r) { return r.ts === ts && r.has_audio; });
            if (row) { report("listed", row); break; }
            await sleep(200);
          }
        )JS");
        next.start();
        const Json row = next.wait_report("listed", 120s);
        EXPECT_GE(row["duration"].get<double>(), c.seconds - 2.0) << row.dump();
        EXPECT_EQ(row["has_video"], true) << row.dump();
        // The spool goes once the call's video is merged as well.
        EXPECT_TRUE(
            eventually([&] { return !fs::exists(foundation::RECORDINGS_DIR / (".call_" + ts + ".spool")); }, 120s, 100ms));
        EXPECT_EQ(next.close_and_wait(), 0);
        for (const auto& r : next.reports()) EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
    }
}

// A call paused once and killed with -9: at the next start its video is cut at the pause as a stop
// would cut it, and is a finished file with a length, and the program tells the user of the call.
TEST(WindowProgram, APausedCallKilledComesBackWithItsVideoCutAtThePauseAndIsTold) {
    const PlayingCall call(600);
    ScopedEnv service("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    std::string ts;
    {
        ProgramWindow program;
        write_keyed_page(program, R"JS(
          const until = async function (test) {
            for (;;) { const s = await api.state(); if (test(s)) return s; await sleep(100); }
          };
          report("start", await settle(api.start(null, true, 1)));
          await until(function (s) { return s.phase === "recording" && s.video && s.elapsed >= 4; });
          await api.pause();
          await sleep(4000);
          await api.pause();
          const s = await until(function (s) { return s.phase === "recording" && s.elapsed >= 8; });
          await sleep(1500);  // the recorder keeps the resume and the spool takes the last second
          report("recorded", s);
        )JS");
        program.start();
        ASSERT_EQ(program.wait_report("start"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
        ts = program.wait_report("recorded")["session"]["ts"];
        ::kill(program.pid(), SIGKILL);
        ASSERT_TRUE(program.wait_exit(60s));
        EXPECT_TRUE(eventually([&] { return !process_with_argument_containing("video_raw_" + ts); }, 30s, 100ms));
    }

    ProgramWindow next;
    write_keyed_page(next, "const ts = " + Json(ts).dump() + ";\n" + R"JS(
      const notices = [];
      for (;;) {
        const s = await api.state();
        if (s.notice) notices.push({ notice: s.notice, args: s.notice_args });
        const row = (await api.sessions()).find(function (r) { return r.ts === ts && r.has_audio && r.has_video; });
        if (row && notices.length) break;
        await sleep(200);
      }
      for (let i = 0; i < 5; i += 1) {
        const s = await api.state();
        if (s.notice) notices.push({ notice: s.notice, args: s.notice_args });
        await sleep(200);
      }
      report("notices", notices);
    )JS");
    next.start();
    const Json notices = next.wait_report("notices", 180s);
    ASSERT_EQ(notices.size(), 1u) << "told once: " << notices.dump();
    EXPECT_EQ(notices[0]["notice"], "call_recovered");
    const double audio_seconds = wav_seconds(foundation::RECORDINGS_DIR / ("call_" + ts + ".wav"));
    EXPECT_GE(audio_seconds, 8.0);
    EXPECT_NEAR(notices[0]["args"]["duration"].get<double>(), audio_seconds, 1.0);

    const fs::path merged = foundation::RECORDINGS_DIR / ("call_" + ts + ".mp4");
    ASSERT_TRUE(fs::exists(merged)) << "the raw video is merged as a stop would";
    const auto video = first_stream(probe_streams(merged), "video");
    ASSERT_TRUE(video);
    EXPECT_GT(video->duration, 0.0) << "a finished video has a length";
    EXPECT_NEAR(video->duration, audio_seconds, 1.5) << "the paused four seconds are cut out";
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / ("video_raw_" + ts + ".mkv")));
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / (".call_" + ts + ".spool")));
    EXPECT_EQ(next.close_and_wait(), 0);
    for (const auto& r : next.reports()) EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
}

}  // namespace
}  // namespace quillora::testing
