// Calls that a full disk, the program's end or a failing screen recorder would otherwise cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "controller/controller.h"
#include "controller/interrupted_calls.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/wav_file.h"
#include "engine/common/in_use_mark.h"
#include "engine/foundation/ui_strings.h"
#include "tests/controller/fake_session_services.h"
#include "tests/support/log_watch.h"
#include "tests/support/private_tmpfs.h"

namespace quillora::controller {
namespace {

namespace fs = std::filesystem;
using testing::FakeWorld;

Snapshot wait_for_phase(Controller& c, Phase phase) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Snapshot s = c.snapshot();
        if (s["phase"] == phase_word(phase)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "phase " << phase_word(phase) << " not reached: " << c.snapshot().dump();
    return c.snapshot();
}

std::uintmax_t free_bytes(const fs::path& folder) { return fs::space(folder).available; }

constexpr std::size_t CALL_SAMPLES = 160000;           // 10 s
constexpr std::uintmax_t WAV_BYTES = 44 + 2 * CALL_SAMPLES;  // 320,044
constexpr std::size_t SPOOL_BYTES = 2 * WAV_BYTES;     // a spool takes about twice its WAV

// A call of 10 s recorded on a disk of its own with a spool of twice the WAV, on which a filler
// leaves `free` bytes when the call starts; the filler can be taken away to make room.
struct CallOnSmallDisk {
    explicit CallOnSmallDisk(std::uintmax_t free) : disk(world.recordings, 4 << 20) {
        if (!disk.unavailable().empty()) return;
        world.samples = CALL_SAMPLES;
        world.spool_size = SPOOL_BYTES;
        std::ofstream(filler, std::ios::binary) << std::string(free_bytes(world.recordings) - free, 'f');
    }
    fs::path file(const std::string& prefix, const std::string& ts, const char* extension) const {
        return world.recordings / (prefix + ts + extension);
    }

    FakeWorld world;
    testing::PrivateTmpfs disk;
    fs::path filler = world.recordings / "filler";
};

// A WAV that fits in the room that was free when its call started is saved whole, giving its
// spool's room when need be; one that does not is held with its spool, and nothing but the user's
// own discard lets it go: neither Close, nor a Start, nor a retry on a disk still full.
TEST(CallsAtRisk, AWavThatFitsTheRoomFreeAtTheCallsStartIsSavedElseTheCallIsHeldUntilSaved) {
    const struct {
        const char* name;
        std::uintmax_t free;
        bool saved;
    } cases[] = {
        {"room for the WAV and its spool", WAV_BYTES + SPOOL_BYTES + (256 << 10), true},
        {"room for the WAV once its spool is gone", WAV_BYTES + (128 << 10), true},
        {"no room for the WAV", WAV_BYTES - (64 << 10), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CallOnSmallDisk call(k.free);
        if (!call.disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << call.disk.unavailable();
        Controller c(call.world.services());
        ASSERT_EQ(c.start(1, true, 1)["ok"], true);
        const std::string ts = (*c.session)["ts"];
        const fs::path wav = call.file("call_", ts, ".wav"), spool = call.file(".call_", ts, ".spool");
        ASSERT_TRUE(fs::exists(spool));
        testing::LogWatch log;
        c.stop();
        if (k.saved) {
            const Snapshot s = wait_for_phase(c, CHOICE);
            EXPECT_EQ(audio::read_wav_info(wav).frames, static_cast<std::int64_t>(CALL_SAMPLES));
            EXPECT_FALSE(fs::exists(spool));
            EXPECT_EQ(s["session"]["video"], true);
            EXPECT_EQ(c.decide("keep")["ok"], true);
            wait_for_phase(c, IDLE);
            continue;
        }
        Snapshot s = wait_for_phase(c, ERROR);
        EXPECT_EQ(s["error"], foundation::S("err_disk_full"));
        EXPECT_EQ(s["retry_save"], true);
        EXPECT_EQ(s["save_attempts"], 1);
        EXPECT_EQ(s["session"]["ts"], ts) << "the call the page tells of stays";
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_TRUE(fs::exists(spool)) << "the held call keeps its spool";
        EXPECT_TRUE(log.contains("No room for the WAV of " + ts));

        // Held: busy for the window and for a new call, and Close or another answer drops nothing.
        EXPECT_TRUE(c.busy());
        c.ack();
        EXPECT_EQ(c.start(1, false, 1), op_error(foundation::S("err_busy")));
        EXPECT_EQ(c.decide("keep"), op_refused());
        s = c.snapshot();
        EXPECT_EQ(s["phase"], "error");
        EXPECT_EQ(s["retry_save"], true);

        // Still full: held again, and the page is told that this try failed too.
        EXPECT_EQ(c.retry_save(), op_ok());
        s = wait_for_phase(c, ERROR);
        EXPECT_EQ(s["retry_save"], true);
        EXPECT_EQ(s["save_attempts"], 2);
        EXPECT_TRUE(fs::exists(spool));

        fs::remove(call.filler);
        EXPECT_EQ(c.retry_save(), op_ok());
        s = wait_for_phase(c, CHOICE);
        EXPECT_EQ(audio::read_wav_info(wav).frames, static_cast<std::int64_t>(CALL_SAMPLES));
        EXPECT_FALSE(fs::exists(spool));
        EXPECT_EQ(s["session"]["duration"], 10);
        EXPECT_EQ(s["session"]["video"], true) << "the screen video is merged as after a stop";
        EXPECT_FALSE(s.contains("retry_save"));
        EXPECT_EQ(c.retry_save(), op_refused()) << "nothing is held any more";
        EXPECT_EQ(c.decide("keep")["ok"], true);
        wait_for_phase(c, IDLE);
        EXPECT_FALSE(c.busy());
    }
}

// A held call at the program's end is tried once more (and saved when there is room now); one the
// user discards is gone with its spool and raw video, and the controller is free again.
TEST(CallsAtRisk, AHeldCallIsTriedAgainAtTheProgramsEndAndLostOnlyWhenDiscarded) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "the program's end");
        CallOnSmallDisk call(WAV_BYTES / 2);
        if (!call.disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << call.disk.unavailable();
        Controller c(call.world.services());
        ASSERT_EQ(c.start(1, true, 1)["ok"], true);
        const std::string ts = (*c.session)["ts"];
        const fs::path wav = call.file("call_", ts, ".wav"), spool = call.file(".call_", ts, ".spool");
        const fs::path raw_video = call.world.last_screen->output_path();
        c.stop();
        wait_for_phase(c, ERROR);
        ASSERT_TRUE(fs::exists(raw_video));
        fs::remove(call.filler);
        if (!discard) {
            c.finish_before_exit(30);
            EXPECT_EQ(audio::read_wav_info(wav).frames, static_cast<std::int64_t>(CALL_SAMPLES));
            EXPECT_FALSE(fs::exists(spool));
            wait_for_phase(c, CHOICE);
            EXPECT_EQ(c.decide("keep")["ok"], true);
            wait_for_phase(c, IDLE);
            continue;
        }
        EXPECT_EQ(c.decide("discard"), op_ok());
        const Snapshot s = c.snapshot();
        EXPECT_EQ(s["phase"], "idle");
        EXPECT_EQ(s["notice"], "discarded");
        EXPECT_TRUE(s["session"].is_null());
        EXPECT_FALSE(c.busy());
        for (const fs::path& gone : {wav, spool, raw_video}) EXPECT_FALSE(fs::exists(gone)) << gone;
        EXPECT_EQ(c.decide("discard"), op_refused()) << "nothing is held any more";
        ASSERT_EQ(c.start(1, false, 1)["ok"], true);
        c.stop();
        wait_for_phase(c, CHOICE);
        EXPECT_EQ(c.decide("discard")["ok"], true);
        wait_for_phase(c, IDLE);
    }
}

// The page is told while the call cannot be kept safe on disk, and again once it can.
TEST(CallsAtRisk, TheSnapshotSaysWhileTheCallIsNotKeptSafeOnDisk) {
    FakeWorld world;
    Controller c(world.services());
    EXPECT_FALSE(c.snapshot().contains("spool_safe"));
    ASSERT_EQ(c.start(1, false, 1)["ok"], true);
    EXPECT_EQ(c.snapshot()["spool_safe"], true);
    world.last_audio->safe = false;
    EXPECT_EQ(c.snapshot()["spool_safe"], false);
    c.toggle_pause();
    EXPECT_EQ(c.snapshot()["spool_safe"], false);
    world.last_audio->safe = true;
    EXPECT_EQ(c.snapshot()["spool_safe"], true);
    c.stop();
    EXPECT_FALSE(wait_for_phase(c, CHOICE).contains("spool_safe"));
    EXPECT_EQ(c.decide("discard")["ok"], true);
    wait_for_phase(c, IDLE);
}

// A screen recording that ends before the call is told once and still merged, and the end-of-call
// question says how much of the call it covers, whether the page saw it end or only the stop did.
TEST(CallsAtRisk, AScreenRecordingThatStopsOnItsOwnIsToldAndMergedWithTheStretchItCovers) {
    for (const bool seen : {true, false}) {
        SCOPED_TRACE(seen ? "seen while recording" : "ended unseen before the stop");
        FakeWorld world;
        world.samples = 48000;  // 3 s
        Controller c(world.services());
        ASSERT_EQ(c.start(1, true, 1)["ok"], true);
        EXPECT_EQ(c.snapshot()["video"], true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (c.snapshot()["elapsed"].get<double>() < 1.0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        testing::LogWatch log;
        {
            std::lock_guard lock(world.mutex);
            world.last_screen->failure = "No space left on device";
            world.last_screen->has_ended = true;
        }
        if (seen) {
            const Snapshot told = c.snapshot();
            EXPECT_EQ(told["notice"], "video_stopped");
            EXPECT_EQ(told["video"], false);
            EXPECT_EQ(c.snapshot()["notice"], "");
        }
        c.stop();
        EXPECT_TRUE(log.contains("[WARNING] The screen recording stopped on its own: No space left on device"));
        const Snapshot s = wait_for_phase(c, CHOICE);
        EXPECT_EQ(s["session"]["video"], true);
        EXPECT_EQ(s["session"]["duration"], 3);
        const auto covered = s["session"].value("video_seconds", -1);
        EXPECT_GE(covered, 1);
        EXPECT_LE(covered, 2);
        EXPECT_EQ(c.decide("keep")["ok"], true);
        wait_for_phase(c, IDLE);
    }
}

// Also after a call that went to its end: a worker that is done never touches the next call's state.
TEST(CallsAtRisk, TheProgramsEndSavesTheCallUnderWayFirst) {
    FakeWorld world;
    Controller c(world.services());
    c.finish_before_exit(30);  // nothing recorded: nothing to wait for
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(c.start(1, true, 1)["ok"], true);
        const std::string ts = (*c.session)["ts"];
        if (call == 0) {
            c.stop();
        } else {
            c.finish_before_exit(30);
            EXPECT_TRUE(fs::exists(world.recordings / ("call_" + ts + ".wav")));
        }
        const Snapshot s = wait_for_phase(c, CHOICE);
        EXPECT_FALSE(s["session"].contains("video_seconds")) << "the video went on to the stop";
        EXPECT_EQ(c.decide("keep")["ok"], true);
        wait_for_phase(c, IDLE);
    }
}

// Spools as a run that died leaves them, saved at the next start.
class InterruptedCalls : public ::testing::Test {
protected:
    InterruptedCalls() { fs::create_directories(folder_); }

    // A spool of `seconds` of loopback and microphone (buffers of 160 samples), its last record cut
    // by cut_bytes.
    fs::path write_spool(const std::string& ts, double seconds, std::size_t cut_bytes = 0) {
        audio::CaptureBuffers c;
        const auto buffers = static_cast<std::size_t>(seconds * 100);
        for (std::size_t i = 0; i < buffers; ++i) {
            c.loopback_buf.push_back(audio::PcmBuffer(160, 8000));
            c.loopback_ts.push_back(static_cast<double>(i + 1) / 100);
            c.mic_buf.push_back(audio::PcmBuffer(160, 4000));
        }
        std::string bytes(audio::SPOOL_MARK);
        audio::append_spool_records(c, bytes);
        const fs::path spool = folder_ / (".call_" + ts + ".spool");
        std::ofstream(spool, std::ios::binary) << bytes.substr(0, bytes.size() - cut_bytes);
        return spool;
    }
    fs::path wav(const std::string& ts) const { return folder_ / ("call_" + ts + ".wav"); }

    fs::path folder_ = testing::FakeWorld().recordings;
};

TEST_F(InterruptedCalls, EachAbandonedSpoolBecomesItsCallsWav) {
    const fs::path whole = write_spool("20261201_100000", 3.0);
    const fs::path cut = write_spool("20261201_110000", 3.0, 100);
    const fs::path too_short = write_spool("20261201_120000", 0.05);
    const fs::path already_saved = write_spool("20261201_130000", 3.0);
    const std::string earlier = "the WAV written before the run died";
    std::ofstream(wav("20261201_130000")) << earlier;
    const fs::path live = write_spool("20261201_140000", 3.0);
    const common::InUseMark still_written(live);

    testing::LogWatch log;
    std::vector<std::string> saved = save_interrupted_calls(folder_);
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"20261201_100000", "20261201_110000"}));
    EXPECT_NEAR(static_cast<double>(audio::read_wav_info(wav("20261201_100000")).frames), 48000, 320);
    EXPECT_NEAR(static_cast<double>(audio::read_wav_info(wav("20261201_110000")).frames), 48000 - 160, 320);
    EXPECT_TRUE(log.contains("Interrupted call 20261201_100000 saved from its spool"));
    for (const auto& gone : {whole, cut, too_short, already_saved}) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_FALSE(fs::exists(wav("20261201_120000")));
    EXPECT_EQ(fs::file_size(wav("20261201_130000")), earlier.size()) << "a WAV already there is kept";
    EXPECT_TRUE(fs::exists(live)) << "a spool still written is left alone";
    EXPECT_FALSE(fs::exists(wav("20261201_140000")));
}

}  // namespace
}  // namespace quillora::controller
