// Calls that a full disk, the program's end, a failing screen recorder or a run that dies would
// otherwise cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "controller/controller.h"
#include "controller/interrupted_calls.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/wav_file.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/session_timestamp_claim.h"
#include "engine/foundation/session_file_places.h"
#include "engine/screen/kept_merge_inputs.h"
#include "engine/audio/track_mixing.h"
#include "tests/support/temp_dir.h"
#include "tests/backend/media.h"
#include "tests/screen/media_probe.h"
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

    // `seconds` of loopback (every sample lb) and microphone (every sample mic) in buffers of 160 samples.
    static audio::CaptureBuffers call_of(double seconds, std::int16_t lb = 8000, std::int16_t mic = 4000) {
        audio::CaptureBuffers c;
        const auto buffers = static_cast<std::size_t>(seconds * 100);
        for (std::size_t i = 0; i < buffers; ++i) {
            c.loopback_buf.push_back(audio::PcmBuffer(160, lb));
            c.loopback_ts.push_back(static_cast<double>(i + 1) / 100);
            c.mic_buf.push_back(audio::PcmBuffer(160, mic));
        }
        return c;
    }
    static std::string spool_bytes(const audio::CaptureBuffers& c) {
        std::string bytes(audio::SPOOL_MARK);
        audio::append_spool_records(c, bytes);
        return bytes;
    }
    fs::path spool(const std::string& ts) const { return folder_ / (".call_" + ts + ".spool"); }
    fs::path write_spool(const std::string& ts, const std::string& bytes) const {
        std::ofstream(spool(ts), std::ios::binary | std::ios::trunc) << bytes;
        return spool(ts);
    }
    // A spool of `seconds` as the writer leaves it, its last record cut by cut_bytes.
    fs::path write_spool(const std::string& ts, double seconds, std::size_t cut_bytes = 0) const {
        const std::string bytes = spool_bytes(call_of(seconds));
        return write_spool(ts, bytes.substr(0, bytes.size() - cut_bytes));
    }
    fs::path wav(const std::string& ts) const { return folder_ / ("call_" + ts + ".wav"); }
    static double seconds_of(const fs::path& wav) {
        return static_cast<double>(audio::read_wav_info(wav).frames) / audio::SAMPLE_RATE;
    }

    fs::path folder_ = testing::FakeWorld().recordings;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(InterruptedCalls, EachAbandonedSpoolBecomesItsCallsWavAndIsToldOnce) {
    const fs::path whole = write_spool("20261201_100000", 3.0);
    const fs::path cut = write_spool("20261201_110000", 3.0, 100);
    const fs::path too_short = write_spool("20261201_120000", 0.05);
    // An earlier version's spool: records without sync word and checksum.
    std::string v1(audio::SPOOL_MARK_V1);
    for (std::size_t i = 0; i < 600; ++i) {  // 3 s
        const std::uint32_t kind = i % 2 ? 'M' : 'L', count = 160;
        const double ts = i % 2 ? 0.0 : static_cast<double>(i / 2 + 1) / 100;
        v1.append(reinterpret_cast<const char*>(&kind), 4).append(reinterpret_cast<const char*>(&count), 4);
        v1.append(reinterpret_cast<const char*>(&ts), 8).append(std::string(320, '\x10'));
    }
    const fs::path earlier_version = write_spool("20261201_115000", v1);
    // The run died between writing the WAV (of all it captured) and deleting the spool (a second behind).
    // Longer than the stretch the microphone is aligned by, so that both mixes align it alike.
    const audio::CaptureBuffers captured = call_of(100.0, 9000, -3000);
    audio::save_wav(audio::_mix(captured), wav("20261201_130000"));
    const std::string written = read_all(wav("20261201_130000"));
    audio::CaptureBuffers spooled = captured;
    for (auto* buffers : {&spooled.loopback_buf, &spooled.mic_buf}) buffers->resize(buffers->size() - 100);
    spooled.loopback_ts.resize(spooled.loopback_buf.size());
    const fs::path already_saved = write_spool("20261201_130000", spool_bytes(spooled));
    const fs::path live = write_spool("20261201_140000", 3.0);
    const common::InUseMark still_written(live);

    testing::LogWatch log;
    std::vector<InterruptedCall> told = save_interrupted_calls(folder_);
    std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].ts, "20261201_100000");
    EXPECT_EQ(told[1].ts, "20261201_110000");
    EXPECT_EQ(told[2].ts, "20261201_115000");
    for (const auto& call : told) {
        EXPECT_EQ(call.outcome, InterruptedCall::Outcome::saved);
        EXPECT_TRUE(call.kept.empty()) << "read to its end: nothing kept";
        EXPECT_NEAR(call.seconds, 3.0, 0.02) << call.ts;
        EXPECT_NEAR(seconds_of(wav(call.ts)), 3.0, 0.02) << call.ts;
    }
    EXPECT_TRUE(log.contains("Interrupted call 20261201_100000 saved from its spool"));
    for (const auto& gone : {whole, cut, too_short, earlier_version, already_saved}) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_FALSE(fs::exists(wav("20261201_120000")));
    EXPECT_EQ(read_all(wav("20261201_130000")), written) << "the WAV already saved is kept as it is";
    EXPECT_FALSE(fs::exists(wav("20261201_130001")));
    EXPECT_TRUE(fs::exists(live)) << "a spool still written is left alone";
    EXPECT_FALSE(fs::exists(wav("20261201_140000")));
    EXPECT_TRUE(save_interrupted_calls(folder_).empty()) << "each call is told once";
}

TEST_F(InterruptedCalls, ADamagedRecordCostsOnlyItselfAndTheSpoolStaysBesideItsCallUnderANameLeftAlone) {
    const audio::CaptureBuffers c = call_of(70.0);
    std::string bytes = spool_bytes(c);
    // The head of a loopback record at 30 % zeroed.
    const std::size_t record = 24 + 320;
    std::memset(&bytes[audio::SPOOL_MARK.size() + record * 2100], 0, 24);
    write_spool("20261201_100000", bytes);

    const std::vector<InterruptedCall> told = save_interrupted_calls(folder_);
    ASSERT_EQ(told.size(), 1u);
    const fs::path kept = folder_ / "call_20261201_100000.damaged.spool";
    EXPECT_EQ(told[0].kept, kept);
    EXPECT_NEAR(told[0].seconds, 70.0, 0.02) << "the lost buffer's stretch is filled as a gap, the rest is all there";
    EXPECT_NEAR(seconds_of(wav("20261201_100000")), 70.0, 0.02);
    EXPECT_FALSE(fs::exists(spool("20261201_100000")));
    EXPECT_EQ(read_all(kept), bytes) << "kept as it was";

    EXPECT_TRUE(save_interrupted_calls(folder_).empty()) << "not taken up again";
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(InterruptedCalls, ASpoolWhoseTimestampAnotherSessionTookIsSavedUnderOneOfItsOwn) {
    const auto wav_of = [](float sample) {
        testing::TempDir dir;
        audio::save_wav(audio::AudioTrack(48000, sample), dir / "w.wav");
        return read_all(dir / "w.wav");
    };
    const struct {
        const char* name;
        std::string day;        // the spool's timestamp, a day of its own (a timestamp is handed out once a run)
        std::string other_wav;  // the file of the other session under the spool's timestamp
        std::int16_t spooled;   // every sample of the spool
    } cases[] = {
        {"another call", "20261201", wav_of(0.25f), 8000},
        {"both silent", "20261202", wav_of(0.0f), 0},
        {"no WAV at all", "20261203", "not a WAV", 8000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string ts = k.day + "_100000";
        std::ofstream(wav(ts), std::ios::binary) << k.other_wav;
        std::ofstream(wav(k.day + "_100001"), std::ios::binary) << k.other_wav;  // the next second is taken too
        write_spool(ts, spool_bytes(call_of(3.0, k.spooled, k.spooled)));

        const std::vector<InterruptedCall> told = save_interrupted_calls(folder_);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].ts, k.day + "_100002");
        EXPECT_NEAR(seconds_of(wav(k.day + "_100002")), 3.0, 0.02);
        EXPECT_EQ(read_all(wav(ts)), k.other_wav) << "the other session's file is left as it is";
        EXPECT_FALSE(fs::exists(spool(ts))) << "saved and read to its end";
    }
}

TEST_F(InterruptedCalls, ASpoolAndWhatItsMergeNeedsTakeTheirTimestampFromEveryNewSession) {
    // Spools for every second from now on, as a run that died with its clock set back leaves them.
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    for (std::time_t t = now; t < now + 4; ++t) {
        taken.push_back(common::format_session_timestamp(t));
        if (t % 2) write_spool(taken.back(), 1.0);
        else std::ofstream(screen::kept_merge_inputs_path(folder_, taken.back())) << "{}";
    }
    const auto claim = common::claim_session_timestamp(foundation::session_file_places(folder_));
    for (const std::string& ts : taken) EXPECT_NE(claim->ts(), ts);
}

TEST_F(InterruptedCalls, AnUnreadableSpoolIsSetAsideAndToldOnce) {
    const struct {
        const char* ts;
        std::string bytes;
    } cases[] = {
        {"20261201_100000", ""},
        {"20261201_110000", std::string(5000, 'g')},
        {"20261201_120000", std::string(audio::SPOOL_MARK) + std::string(5000, 'g')},
    };
    for (const auto& k : cases) write_spool(k.ts, k.bytes);

    testing::LogWatch log;
    std::vector<InterruptedCall> told = save_interrupted_calls(folder_);
    std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
    ASSERT_EQ(told.size(), 3u);
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(cases[i].ts);
        EXPECT_EQ(told[i].outcome, InterruptedCall::Outcome::unreadable);
        EXPECT_EQ(told[i].ts, cases[i].ts);
        EXPECT_EQ(told[i].kept, folder_ / ("call_" + std::string(cases[i].ts) + ".unreadable.spool"));
        EXPECT_EQ(read_all(told[i].kept), cases[i].bytes) << "set aside, not deleted";
        EXPECT_FALSE(fs::exists(spool(cases[i].ts)));
        EXPECT_FALSE(fs::exists(wav(cases[i].ts)));
    }
    EXPECT_TRUE(log.contains("could not be read and is set aside"));
    EXPECT_TRUE(save_interrupted_calls(folder_).empty()) << "told once";
}

TEST_F(InterruptedCalls, AKilledCallsScreenVideoIsCutAtItsKeptPausesAndGetsALength) {
    const struct {
        const char* name;
        std::vector<screen::PauseInterval> pauses;  // on the clock; the first frame at 100, the audio's origin at 100
        double audio_seconds;
        bool wav_written;  // the run wrote the WAV and ended before the merge (a signal): no spool is left
    } cases[] = {
        {"paused and resumed", {{103.0, 106.0}}, 7.0, false},
        {"killed while paused", {{102.0, 103.0}, {107.0, std::nullopt}}, 6.0, false},
        {"ended by a signal before the merge", {{103.0, 106.0}}, 7.0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string ts = "20261201_100000";
        // 10 s of video as a killed recorder leaves it: no duration in its header.
        const fs::path raw = folder_ / ("video_raw_" + ts + ".mkv");
        testing::make_media(raw, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=10", "-c:v", "libx264",
                                  "-f", "matroska", "-live", "1"});
        screen::write_kept_merge_inputs(screen::kept_merge_inputs_path(folder_, ts), {100.0, 100.0, k.pauses, 10});
        if (k.wav_written) audio::save_wav(audio::_mix(call_of(k.audio_seconds)), wav(ts));
        else write_spool(ts, k.audio_seconds);

        ASSERT_EQ(save_interrupted_calls(folder_).size(), k.wav_written ? 0u : 1u) << "a call saved by its run is not told";
        const fs::path merged = folder_ / ("call_" + ts + ".mp4");
        ASSERT_TRUE(fs::exists(merged));
        const std::vector<testing::StreamInfo> streams = testing::probe_streams(merged);
        const auto video = testing::first_stream(streams, "video");
        ASSERT_TRUE(video);
        EXPECT_NEAR(video->duration, k.audio_seconds, 0.25) << "the paused stretches are cut out";
        EXPECT_TRUE(testing::first_stream(streams, "audio"));
        EXPECT_FALSE(fs::exists(raw)) << "the raw video goes once merged";
        EXPECT_FALSE(fs::exists(screen::kept_merge_inputs_path(folder_, ts)));
    }
}

TEST(InterruptedCallNotices, EachCallToldIsOneNoticeOfTheSnapshotWithItsValues) {
    FakeWorld world;
    Controller c(world.services());
    c.tell_interrupted_calls({{InterruptedCall::Outcome::saved, "20261201_100000", 65.7, {}},
                              {InterruptedCall::Outcome::saved, "20261201_110000", 30.0, "/r/call_20261201_110000.damaged.spool"},
                              {InterruptedCall::Outcome::unreadable, "20261201_120000", 0.0, "/r/call_20261201_120000.unreadable.spool"}});
    const struct {
        const char* notice;
        const char* args;
    } expected[] = {
        {"call_recovered", R"({"label":"01/12/2026 10:00","duration":65})"},
        {"call_recovered_damaged", R"({"label":"01/12/2026 11:00","duration":30,"file":"call_20261201_110000.damaged.spool"})"},
        {"spool_unreadable", R"({"label":"01/12/2026 12:00","file":"call_20261201_120000.unreadable.spool"})"},
    };
    for (const auto& e : expected) {
        const Snapshot s = c.snapshot();
        EXPECT_EQ(s["notice"], e.notice);
        EXPECT_EQ(s.value("notice_args", Snapshot()).dump(), e.args);
    }
    const Snapshot after = c.snapshot();
    EXPECT_EQ(after["notice"], "");
    EXPECT_FALSE(after.contains("notice_args"));
}

TEST(InterruptedCallsOnAFullDisk, AWavThatFitsOnceItsSpoolIsGoneTakesTheSpoolsRoom) {
    const struct {
        const char* name;
        bool damaged;
    } cases[] = {{"read to its end", false}, {"damaged: no room taken from it", true}};
    FakeWorld world;
    testing::PrivateTmpfs disk(world.recordings, 2 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto& entry : fs::directory_iterator(world.recordings)) fs::remove(entry.path());
        audio::CaptureBuffers c;
        for (std::size_t i = 0; i < 1500; ++i) {  // 15 s: a WAV of 480,044 bytes, a spool of 1,032,008
            c.loopback_buf.push_back(audio::PcmBuffer(160, 8000));
            c.loopback_ts.push_back(static_cast<double>(i + 1) / 100);
            c.mic_buf.push_back(audio::PcmBuffer(160, 4000));
        }
        std::string bytes(audio::SPOOL_MARK);
        audio::append_spool_records(c, bytes);
        if (k.damaged) bytes[audio::SPOOL_MARK.size() + 5] ^= 1;
        const fs::path spool = world.recordings / ".call_20261201_100000.spool";
        std::ofstream(spool, std::ios::binary) << bytes;
        std::ofstream(world.recordings / "filler", std::ios::binary)
            << std::string(free_bytes(world.recordings) - 300000, 'f');

        testing::LogWatch log;
        const std::vector<InterruptedCall> told = save_interrupted_calls(world.recordings);
        const fs::path wav = world.recordings / "call_20261201_100000.wav";
        if (k.damaged) {
            EXPECT_TRUE(told.empty());
            EXPECT_FALSE(fs::exists(wav));
            EXPECT_EQ(read_all(spool), bytes) << "the spool stays as it was for the next start";
            EXPECT_TRUE(log.contains("could not be saved now (its spool stays)"));
        } else {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(audio::read_wav_info(wav).frames, 240000);
            EXPECT_FALSE(fs::exists(spool));
            EXPECT_TRUE(log.contains("written in the spool's room"));
        }
    }
}

}  // namespace
}  // namespace quillora::controller
