// The controller's live state: the snapshot in each phase, ack, steps, CPU figure, labels, the guard.
#include <gtest/gtest.h>

#include <fstream>

#include "controller/controller.h"
#include "engine/common/clock.h"
#include "engine/common/process.h"
#include "tests/controller/fake_session_services.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::controller {
namespace {

using nlohmann::ordered_json;
using testing::FakeWorld;

// The whole record is compared as text, so key order and number form count too: levels are 0,
// elapsed is 0.0, and there is no cpu key. has_key follows the fake make_client, which hands out a
// client only when world.has_key is set.
TEST(ControllerSnapshot, ANewControllerAnswersExactlyTheIdleRecord) {
    for (bool key : {false, true}) {
        SCOPED_TRACE(key);
        FakeWorld world;
        world.has_key = key;
        Controller c(world.services());
        EXPECT_EQ(c.snapshot().dump(),
                  R"({"phase":"idle","step":"","step_i":0,"step_n":0,"error":"","notice":"","elapsed":0.0,)"
                  R"("level_call":0,"level_mic":0,"video":false,"session":null,"result_ts":"","has_key":)" +
                      std::string(key ? "true" : "false") + "}");
        EXPECT_FALSE(c.busy());
    }
}

// One controller is walked through the phases by setting its fields directly under the lock, so no
// thread or device takes part. The recorder stays attached throughout. The zeros after RECORDING
// therefore come from the phase, not from a missing recorder.
TEST(ControllerSnapshot, LevelsAndCpuFollowThePhase) {
    FakeWorld world;
    auto meter = std::make_unique<testing::FakeCpuMeter>();
    // The constructor's priming call takes 0.0 and the RECORDING snapshot takes 50.0. The PAUSED
    // snapshot follows within two seconds and is served from the cache.
    meter->readings = {0.0, 50.0};
    world.cpu_meter = std::move(meter);
    Controller c(world.services());
    auto rec = std::make_shared<testing::FakeAudioCapture>();
    rec->lb = 0.12345;  // rounds to 0.123
    rec->mic = 0.0625;  // a tie on the binary value: stays 0.062
    {
        std::lock_guard lock(c._lock);
        c._recorder = rec;
        c.set_phase_locked(RECORDING);
        // Started 10 s ago with 4 s of finished pauses gives 10 - 4 = 6 s elapsed.
        c._rec_start = common::monotonic_seconds() - 10.0;
        c._paused_total = 4.0;
        c.session = LiveSession{{"ts", "20250314_093005"}, {"label", "14/03/2025 09:30"}, {"source", "app"}};
    }
    const Snapshot recording = c.snapshot();
    EXPECT_EQ(recording["level_call"], 0.123);
    EXPECT_EQ(recording["level_mic"], 0.062);
    EXPECT_NEAR(recording["elapsed"].get<double>(), 6.0, 0.2);
    EXPECT_EQ(recording["cpu"], 12.5);  // 50 % of one processor out of 4
    EXPECT_EQ(recording.back(), 12.5) << "cpu comes last";

    {
        std::lock_guard lock(c._lock);
        c.set_phase_locked(PAUSED);
        // The pause still open counts as well: 10 - 4 - 1 = 5 s.
        c._pause_t0 = common::monotonic_seconds() - 1.0;
    }
    const Snapshot paused = c.snapshot();
    // Compared as text because in JSON values 0 == 0.0 holds; the dump shows that an integer zero
    // is sent.
    EXPECT_EQ(paused["level_call"].dump(), "0");
    EXPECT_EQ(paused["level_mic"].dump(), "0");
    EXPECT_TRUE(paused.contains("cpu"));
    EXPECT_NEAR(paused["elapsed"].get<double>(), 5.0, 0.2);

    for (Phase p : {SAVING, CHOICE, WORKING, DONE, ERROR, IDLE}) {
        SCOPED_TRACE(std::string(phase_word(p)));
        {
            std::lock_guard lock(c._lock);
            c.set_phase_locked(p);
        }
        const Snapshot s = c.snapshot();
        EXPECT_FALSE(s.contains("cpu"));
        EXPECT_EQ(s["elapsed"].dump(), "0.0");
        EXPECT_EQ(s["level_call"].dump(), "0");
        // CHOICE counts as busy although no work runs while the user decides; DONE and ERROR do
        // not.
        EXPECT_EQ(c.busy(), p == SAVING || p == CHOICE || p == WORKING);
    }
}

TEST(ControllerSnapshot, NoticeIsReportedOnceAndSessionIsACopy) {
    FakeWorld world;
    Controller c(world.services());
    {
        std::lock_guard lock(c._lock);
        c.notice = "kept";
        c.session = LiveSession{{"ts", "x"}};
    }
    // Reading the notice uses it up, so this snapshot is the only one that carries it.
    const Snapshot first = c.snapshot();
    EXPECT_EQ(first["notice"], "kept");
    EXPECT_EQ(c.snapshot()["notice"], "");
    {
        std::lock_guard lock(c._lock);
        (*c.session)["ts"] = "changed";
    }
    // The live session was changed after the first snapshot, which must still hold the old value.
    EXPECT_EQ(first["session"]["ts"], "x");
    {
        std::lock_guard lock(c._lock);
        c.session = LiveSession::object();
    }
    EXPECT_TRUE(c.snapshot()["session"].is_null()) << "an empty session reads as none";
}

// The test calls _cpu_percent directly with the lock held and checks when it samples the meter and
// when it answers from its cache.
TEST(ControllerCpu, ServesANumberForTwoSecondsAndSamplesAgainAfterAFailure) {
    FakeWorld world;
    auto meter = std::make_unique<testing::FakeCpuMeter>();
    // Ownership of the meter moves into the world and from there into the controller. This plain
    // pointer is valid only while the controller keeps it.
    testing::FakeCpuMeter* m = meter.get();
    // The constructor takes the first failure and the first call takes the second. The next call
    // gets 40.0, and the one after it repeats 40.0 from the cache, so three samples are counted.
    // 80.0 is left for the call after expiry.
    m->readings = {std::nullopt /* priming */, std::nullopt, 40.0, 80.0};
    m->processors = 0;  // unknown: counts as 1
    world.cpu_meter = std::move(meter);
    Controller c(world.services());
    ASSERT_TRUE(c._proc) << "a failed priming reading keeps the handle";
    std::lock_guard lock(c._lock);
    EXPECT_EQ(c._cpu_percent(), std::nullopt);
    EXPECT_EQ(c._cpu_percent(), 40.0) << "a failure is sampled again at once";
    EXPECT_EQ(c._cpu_percent(), 40.0);
    EXPECT_EQ(m->samples, 3);
    // Ageing the cached time by the full two seconds makes the number expire without a sleep.
    c._cpu_cache.first -= 2.0;
    EXPECT_EQ(c._cpu_percent(), 80.0);

    // A world without a meter throws when asked for one. The controller must still be built, with
    // no handle, and report cpu as null while recording.
    FakeWorld without;
    Controller none(without.services());
    EXPECT_EQ(none._proc, nullptr);
    {
        std::lock_guard lock2(none._lock);
        none.set_phase_locked(RECORDING);
    }
    EXPECT_TRUE(none.snapshot()["cpu"].is_null());
}

// Uses the platform's meter instead of the fake. The test process sleeps during the measuring
// interval, so a reading above 5 has to come from the child.
TEST(ControllerCpu, TheRealMeterCountsABusyChild) {
    auto meter = platform::open_own_process_tree_cpu();
    EXPECT_GT(meter->logical_processors(), 0);
    common::SpawnOptions busy;
    busy.argv = {"yes"};  // writes to /dev/null as fast as it can
    common::Child child = common::Child::spawn(busy);
    meter->sample_percent();  // the child is first seen here, and adds 0
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the measuring interval
    EXPECT_GT(meter->sample_percent(), 5.0) << "the idle test process alone uses almost nothing";
}

// Every field is filled before ack in each of the eight phases. From DONE and ERROR, ack goes to
// IDLE and clears error and step, but leaves the counters, result_ts and the session. In the other
// six phases it changes nothing.
TEST(ControllerState, AckLeavesOnlyDoneAndError) {
    for (Phase p : {IDLE, RECORDING, PAUSED, SAVING, CHOICE, WORKING, DONE, ERROR}) {
        SCOPED_TRACE(std::string(phase_word(p)));
        FakeWorld world;
        Controller c(world.services());
        {
            std::lock_guard lock(c._lock);
            c.set_phase_locked(p);
            c.error = "e";
            c.step = "s";
            c.step_i = 2;
            c.step_n = 3;
            c.result_ts = "r";
            c.session = LiveSession{{"ts", "t"}};
        }
        c.ack();
        const bool leaves = p == DONE || p == ERROR;
        EXPECT_EQ(c.phase.load(), leaves ? IDLE : p);
        EXPECT_EQ(c.error, leaves ? "" : "e");
        EXPECT_EQ(c.step, leaves ? "" : "s");
        EXPECT_EQ(c.step_i, 2);
        EXPECT_EQ(c.step_n, 3);
        EXPECT_EQ(c.result_ts, "r");
        EXPECT_TRUE(c.session);
    }
}

TEST(ControllerState, SetStepResetsTheCounters) {
    FakeWorld world;
    Controller c(world.services());
    c._set_step("transcribing", 2, 5);
    EXPECT_EQ(c.snapshot()["step_n"], 5);
    // Called without counters, _set_step puts both back to 0, so 2 of 5 from the previous step
    // does not stay beside the new name.
    c._set_step("merging");
    const Snapshot s = c.snapshot();
    EXPECT_EQ(s["step"], "merging");
    EXPECT_EQ(s["step_i"], 0);
    EXPECT_EQ(s["step_n"], 0);
}

// Only a valid date in the form of eight digits, an underscore and six digits is turned into a
// label. Other text comes back as it was, including 20251314_093005, whose month would be 13.
TEST(ControllerText, TimestampLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"20250314_093005", "14/03/2025 09:30"},
        {"2025-03-14_093005", "2025-03-14_093005"},
        {"word", "word"},
        {"20251314_093005", "20251314_093005"},
        {"", ""},
    };
    for (const auto& [ts, label] : cases) EXPECT_EQ(Controller::_ts_label(ts), label) << ts;
}

TEST(ControllerText, ReadGivesTextWithUnixLineEndsOrNothing) {
    testing::TempDir dir;
    // Holds both a CR LF pair and a lone CR; each becomes a single line feed.
    std::ofstream(dir / "crlf.txt", std::ios::binary) << "a\r\nb\rc\n";
    // The byte E9 at the end of the text is not valid UTF-8, so the whole file reads as empty
    // rather than as "caf".
    std::ofstream(dir / "latin1.txt", std::ios::binary) << "caf\xe9";
    EXPECT_EQ(Controller::_read(dir / "crlf.txt"), "a\nb\nc\n");
    EXPECT_EQ(Controller::_read(dir / "latin1.txt"), "");
    EXPECT_EQ(Controller::_read(dir / "missing.txt"), "");
    EXPECT_EQ(Controller::_read(std::nullopt), "");
    EXPECT_EQ(Controller::_read(std::filesystem::path()), "");
    EXPECT_EQ(Controller::_read(dir.path()), "");
}

TEST(ControllerGuard, AFailureEndsInTheErrorPhaseAndTellsTheExtension) {
    // The exception's message follows the fixed prefix. An empty message and a thrown int both
    // leave the prefix alone, so _guard must also catch what is not a std::exception.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "Errore imprevisto: disk full"},
        {[] { throw std::runtime_error(""); }, "Errore imprevisto: "},
        {[] { throw 42; }, "Errore imprevisto: "},
    };
    for (const auto& [body, text] : cases) {
        SCOPED_TRACE(text);
        FakeWorld world;
        Controller c(world.services());
        {
            std::lock_guard lock(c._lock);
            c.set_phase_locked(SAVING);
            c.session = LiveSession{{"ts", "20250314_093005"}};
            c.notice = "n";
        }
        testing::LogWatch log;
        c._guard("_finish_recording", body);
        EXPECT_EQ(c.phase.load(), ERROR);
        EXPECT_EQ(c.error, text);
        // A failure keeps the pending notice and the session; only ack or a later run moves on
        // from the error.
        EXPECT_EQ(c.notice, "n");
        EXPECT_TRUE(c.session);
        EXPECT_TRUE(log.contains("[CRITICAL] _finish_recording crashed:\n")) << log.text();
        EXPECT_TRUE(log.contains("session error: " + text)) << log.text();
        // The push is addressed by the session's ts and goes out exactly once.
        ASSERT_EQ(world.pushes.size(), 1u);
        EXPECT_EQ(world.pushes[0], "20250314_093005 error " + text);
    }
}

// Without a session there is no ts to address a push to, but the phase must still become ERROR.
TEST(ControllerGuard, FailWithoutASessionPushesNothing) {
    FakeWorld world;
    Controller c(world.services());
    c._fail("boom");
    EXPECT_EQ(c.phase.load(), ERROR);
    EXPECT_TRUE(world.pushes.empty());
}

}  // namespace
}  // namespace quillora::controller
