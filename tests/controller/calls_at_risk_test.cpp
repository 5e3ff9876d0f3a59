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

TEST(CallsAtRisk, AWavThatFindsNoRoomIsHeldUntilTheUserFreesSpaceAndTriesAgain) {
    FakeWorld world;
    testing::PrivateTmpfs disk(world.recordings, 1 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    world.samples = 160000;  // 10 s: a WAV of 320,044 bytes
    Controller c(world.services());
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    const std::string ts = (*c.session)["ts"];
    const fs::path wav = world.recordings / ("call_" + ts + ".wav");
    const fs::path filler = world.recordings / "filler";
    const auto fill = [&] { std::ofstream(filler, std::ios::binary) << std::string(free_bytes(world.recordings) - 100000, 'f'); };
    fill();

    testing::LogWatch log;
    c.stop();
    Snapshot s = wait_for_phase(c, ERROR);
    EXPECT_EQ(s["error"], foundation::S("err_disk_full"));
    EXPECT_EQ(s["retry_save"], true);
    EXPECT_EQ(s["session"]["ts"], ts) << "the call the page tells of stays";
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_TRUE(log.contains("No room for the WAV of " + ts));

    // Still full: held again. Then space is freed and the call is saved as after any stop.
    EXPECT_EQ(c.retry_save().dump(), R"({"ok":true})");
    s = wait_for_phase(c, ERROR);
    EXPECT_EQ(s["retry_save"], true);
    fs::remove(filler);
    EXPECT_EQ(c.retry_save().dump(), R"({"ok":true})");
    s = wait_for_phase(c, CHOICE);
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_EQ(audio::read_wav_info(wav).frames, 160000);
    EXPECT_EQ(s["session"]["duration"], 10);
    EXPECT_EQ(s["session"]["video"], true) << "the screen video is merged as after a stop";
    EXPECT_FALSE(s.contains("retry_save"));
    EXPECT_EQ(c.retry_save().dump(), R"({"ok":false})") << "nothing is held any more";
    EXPECT_EQ(c.decide("keep")["ok"], true);
    wait_for_phase(c, IDLE);
}

TEST(CallsAtRisk, AScreenRecordingThatStopsOnItsOwnIsToldOnceAndStillMerged) {
    FakeWorld world;
    Controller c(world.services());
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    EXPECT_EQ(c.snapshot()["video"], true);
    testing::LogWatch log;
    {
        std::lock_guard lock(world.mutex);
        world.last_screen->failure = "No space left on device";
        world.last_screen->has_ended = true;
    }
    const Snapshot told = c.snapshot();
    EXPECT_EQ(told["notice"], "video_stopped");
    EXPECT_EQ(told["video"], false);
    EXPECT_EQ(c.snapshot()["notice"], "");
    EXPECT_TRUE(log.contains("[WARNING] The screen recording stopped on its own: No space left on device"));
    c.stop();
    EXPECT_EQ(wait_for_phase(c, CHOICE)["session"]["video"], true);
    EXPECT_EQ(c.decide("keep")["ok"], true);
    wait_for_phase(c, IDLE);
}

TEST(CallsAtRisk, TheProgramsEndSavesTheCallUnderWayFirst) {
    FakeWorld world;
    Controller c(world.services());
    c.finish_before_exit(30);  // nothing recorded: nothing to wait for
    ASSERT_EQ(c.start(1, false, 1)["ok"], true);
    const std::string ts = (*c.session)["ts"];
    c.finish_before_exit(30);
    EXPECT_TRUE(fs::exists(world.recordings / ("call_" + ts + ".wav")));
    wait_for_phase(c, CHOICE);
    EXPECT_EQ(c.decide("keep")["ok"], true);
    wait_for_phase(c, IDLE);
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
