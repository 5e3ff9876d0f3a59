// A call through the controller with faked devices: start, pause, stop, saving, the choice.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "controller/controller.h"
#include "engine/common/session_timestamp.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/ui_strings.h"
#include "tests/controller/fake_session_services.h"
#include "tests/support/log_watch.h"

namespace quillora::controller {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::FakeWorld;

// Polls snapshots until the phase is reached (each poll may carry the one-shot notice).
Snapshot wait_for_phase(Controller& c, Phase phase, std::vector<std::string>* notices = nullptr) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Snapshot s = c.snapshot();
        // Collected before the phase is checked: the snapshot that shows the wanted phase may also
        // carry the notice, and returning first would lose it from the list.
        if (notices && s["notice"] != "") notices->push_back(s["notice"]);
        if (s["phase"] == phase_word(phase)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // ADD_FAILURE does not end the test, so the caller still gets a snapshot and carries on with
    // its own checks.
    ADD_FAILURE() << "phase " << phase_word(phase) << " not reached: " << c.snapshot().dump();
    return c.snapshot();
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. The order
    // of a directory listing is unspecified, hence the sort.
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Holds the faked world and the controller built on it. The world is declared first and so
// destroyed last, which keeps the fakes alive while the controller shuts down.
class ControllerCall : public ::testing::Test {
protected:
    Controller& make() {
        controller_.emplace(world_.services());
        return *controller_;
    }
    // Needs an open session, since it dereferences the optional. Tests that need the timestamp
    // after the call has gone back to idle copy it beforehand.
    std::string ts() const { return (*controller_->session)["ts"]; }
    FakeWorld world_;
    std::optional<Controller> controller_;
};

TEST_F(ControllerCall, StartOpensALiveSessionAndRemembersTheChoices) {
    Controller& c = make();
    {
        // set_phase_locked expects the caller to hold _lock. The block ends before start() so that
        // the lock is free again. Starting from DONE with old texts shows that a finished call
        // does not bar a new one and that its result and error are cleared.
        std::lock_guard lock(c._lock);
        c.set_phase_locked(DONE);
        c.result_ts = "old";
        c.error = "old";
    }
    testing::LogWatch log;
    EXPECT_EQ(c.start(2, true, 2).dump(), R"({"ok":true})");
    const Snapshot s = c.snapshot();
    EXPECT_EQ(s["phase"], "recording");
    EXPECT_EQ(s["video"], true);
    EXPECT_EQ(s["result_ts"], "");
    EXPECT_EQ(s["error"], "");
    const auto& session = s["session"];
    EXPECT_EQ(session["source"], "app");
    EXPECT_EQ(session["label"], Controller::_ts_label(session["ts"]));
    // Five characters, as in "09:41": hours and minutes cut from the timestamp.
    EXPECT_EQ(session["started"].get<std::string>().size(), 5u);
    // One entry per screen recorder made; true stands for capture by ffmpeg, which writes an .mkv,
    // and false for the frame grabber, which writes an .mp4.
    EXPECT_EQ(world_.screen_kinds, std::vector<bool>{true});
    EXPECT_EQ(world_.last_screen->output_path().filename(), "video_raw_" + ts() + ".mkv");
    EXPECT_EQ(foundation::setting("mic_name"), "USB mic");
    EXPECT_TRUE(log.contains("Recording started (video=True, monitor=2)")) << log.text();
}

TEST_F(ControllerCall, RefusalsChangeNothing) {
    // The phase in each row is both the one set before start() and the one expected after it, so a
    // refused start from ERROR must stay in ERROR.
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> setup;
        Phase phase;
        std::string error;
    };
    const Case cases[] = {
        {"busy", [](FakeWorld&) {}, SAVING, foundation::S("err_busy")},
        {"no key", [](FakeWorld& w) { w.has_key = false; }, IDLE, foundation::S("err_no_key")},
        {"mic fails", [](FakeWorld& w) { w.mic_failure = "Impossibile aprire microfono: busy"; }, IDLE,
         "Impossibile aprire microfono: busy"},
        {"no device", [](FakeWorld& w) { w.mic_failure = "Nessun dispositivo audio disponibile."; }, ERROR,
         "Nessun dispositivo audio disponibile."},
        {"screen fails", [](FakeWorld& w) { w.screen_start_throws = true; }, IDLE,
         "no thread for the screen: Resource temporarily unavailable"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeWorld world;
        k.setup(world);
        Controller c(world.services());
        {
            std::lock_guard lock(c._lock);
            c.set_phase_locked(k.phase);
        }
        // 7 marks the setting as untouched. A start refused for being busy or lacking a key leaves
        // it at 7; one that fails later, at the microphone or the screen, has already remembered
        // the requested 2.
        foundation::change_settings([](foundation::Settings& s) { s["monitor"] = 7; });
        const OpResult r = c.start(1, true, 2);
        EXPECT_EQ(r.dump(), op_error(k.error).dump());
        EXPECT_EQ(c.phase.load(), k.phase);
        EXPECT_FALSE(c.session);
        EXPECT_FALSE(c._recorder);
        EXPECT_FALSE(c._video);
        const bool checked_before_prefs = k.phase == SAVING || !world.has_key;
        EXPECT_EQ(foundation::setting("monitor"), checked_before_prefs ? 7 : 2);
        if (checked_before_prefs) {
            EXPECT_EQ(world.capability_questions, 0) << "refused before ffmpeg is probed";
        }
        // The audio is already running when the screen recorder fails to start, so it has to be
        // stopped or the microphone would stay open with no session to own it.
        if (std::string(k.name) == "screen fails") {
            EXPECT_EQ(world.last_audio->stops, 1) << "audio stopped again";
        }
    }
}

TEST_F(ControllerCall, WithoutVideoNoCapabilityQuestionAndTheFrameGrabberWhenFfmpegCannotCapture) {
    // The probe will answer that ffmpeg cannot capture, but the first call below asks for no video
    // and must not even put the question.
    world_.capture_available = false;
    Controller& c = make();
    ASSERT_EQ(c.start(std::nullopt, false, 1)["ok"], true);
    EXPECT_EQ(world_.capability_questions, 0);
    EXPECT_FALSE(c._video);
    // The first call has to be taken all the way to IDLE, as a start is refused while another call
    // is still being recorded, saved or asked about.
    ASSERT_EQ(c.stop()["ok"], true);
    wait_for_phase(c, CHOICE);
    c.decide("discard");
    wait_for_phase(c, IDLE);

    ASSERT_EQ(c.start(std::nullopt, true, 1)["ok"], true);
    // Only the second call made a screen recorder, so there is one entry, and false shows that the
    // frame grabber took over.
    EXPECT_EQ(world_.screen_kinds, std::vector<bool>{false});
    EXPECT_EQ(world_.last_screen->output_path().filename(), "video_raw_" + ts() + ".mp4");
}

TEST_F(ControllerCall, OnlyOneOfEightConcurrentStartsWins) {
    Controller& c = make();
    std::vector<std::thread> threads;
    std::vector<OpResult> answers(8);
    // Each thread writes only its own element of a vector that already has its full size, so the
    // answers need no lock; they are read after all the joins.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { answers[i] = c.start(1, false, 1); });
    for (auto& t : threads) t.join();
    int wins = 0;
    // The seven losers must all get the busy error; any other error would mean that a start got
    // past the check for a running call.
    for (const auto& a : answers) {
        if (a["ok"] == true) ++wins;
        else EXPECT_EQ(a["error"], foundation::S("err_busy"));
    }
    EXPECT_EQ(wins, 1);
}

TEST_F(ControllerCall, ASlowFfmpegProbeDoesNotHoldUpThePagesPolling) {
    common::Event probe_done;
    // start() now stays inside the ffmpeg probe until probe_done is set, which gives the test a
    // window to poll in.
    world_.capability_gate = &probe_done;
    Controller& c = make();
    std::thread starting([&] { EXPECT_EQ(c.start(1, true, 1)["ok"], true); });
    while (world_.capability_questions == 0) std::this_thread::yield();
    // launch::async gives the poll a thread of its own. Were start() to hold the lock during the
    // probe, the snapshot would wait and the ten seconds would run out.
    auto polled = std::async(std::launch::async, [&] { return c.snapshot(); });
    EXPECT_EQ(polled.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the poll waited for the probe";
    // Opened before get() and join(): a poll or start still held by the probe would otherwise hang
    // the test instead of failing it.
    probe_done.set();
    // The poll was answered while the probe was still open, and until that is done the phase has
    // not moved from idle.
    EXPECT_EQ(polled.get()["phase"], "idle");
    starting.join();
    EXPECT_EQ(c.snapshot()["phase"], "recording");
    c.stop();
    wait_for_phase(c, CHOICE);
    c.decide("discard");
    wait_for_phase(c, IDLE);
}

TEST_F(ControllerCall, PauseFreezesTheClockAndStopWhilePausedClosesThePause) {
    Controller& c = make();
    // With no call, a pause is accepted but changes nothing, while a stop is refused.
    EXPECT_EQ(c.toggle_pause().dump(), R"({"ok":true,"phase":"idle"})");
    EXPECT_EQ(c.stop().dump(), R"({"ok":false})");
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    EXPECT_EQ(c.toggle_pause().dump(), R"({"ok":true,"phase":"paused"})");
    // Read during the first pause. The short stretch of recording before the second pause adds a
    // little to it, which the 0.1 s of slack below allows for.
    const double frozen = c.snapshot()["elapsed"];
    EXPECT_EQ(c.toggle_pause().dump(), R"({"ok":true,"phase":"recording"})");
    EXPECT_GT(c._paused_total, 0.0);
    EXPECT_EQ(c.toggle_pause()["phase"], "paused");
    // Longer than the slack: a clock that ran on during the pause would reach at least frozen +
    // 0.15 and fail the limit of frozen + 0.1.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_LE(c.snapshot()["elapsed"].get<double>(), frozen + 0.1);
    EXPECT_EQ(world_.last_audio->pauses, 2);
    EXPECT_EQ(world_.last_screen->resumes, 1);

    // The open pause is not yet in _paused_total. stop() must add it, so the total grows by at
    // least the 0.15 s slept, and _pause_t0 is cleared.
    const double paused_before = c._paused_total;
    EXPECT_EQ(c.stop().dump(), R"({"ok":true})");
    EXPECT_EQ(c.stop().dump(), R"({"ok":false})");
    EXPECT_GE(c._paused_total, paused_before + 0.15);
    EXPECT_FALSE(c._pause_t0);
    // The one resume is from the toggle above. Stopping a paused call must not set the devices
    // going again, or sound from after the pause would get into the track.
    EXPECT_EQ(world_.last_audio->resumes, 1) << "no resume on stop";
    EXPECT_EQ(world_.last_screen->stop_requests, 1);
    // A pause that arrives after the stop is answered ok and must not keep the call from reaching
    // the question.
    EXPECT_EQ(c.toggle_pause()["ok"], true);
    wait_for_phase(c, CHOICE);
    c.decide("discard");
    wait_for_phase(c, IDLE);
}

TEST_F(ControllerCall, KeepAfterASuccessfulMerge) {
    world_.samples = 56000;  // 3.5 s: a half goes to the even neighbour
    Controller& c = make();
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    // Copied now because the session is gone once the call is back to idle, and the file names are
    // still checked after that.
    const std::string t = ts();
    testing::LogWatch log;
    c.stop();
    const Snapshot choice = wait_for_phase(c, CHOICE);
    EXPECT_EQ(choice["step"], "");
    EXPECT_EQ(choice["video"], false) << "the recorders are let go before the question";
    // The size in the question is the WAV plus the merged video, which accounts for the 3000 bytes
    // added below.
    const std::uintmax_t wav_size = fs::file_size(world_.recordings / ("call_" + t + ".wav"));
    EXPECT_EQ(choice["session"].dump(),
              ordered_json({{"ts", t},
                            {"label", Controller::_ts_label(t)},
                            {"source", "app"},
                            {"started", t.substr(9, 2) + ":" + t.substr(11, 2)},
                            {"duration", 4},
                            {"size", wav_size + 3000},
                            {"video", true},
                            {"cost", 0.03}})
                  .dump());
    // After a successful merge the raw video is gone and only the .mp4 and the WAV remain.
    EXPECT_EQ(files_in(world_.recordings), (std::vector<std::string>{"call_" + t + ".mp4", "call_" + t + ".wav"}));
    // The answer must match exactly: another case or a number is refused without an exception. The
    // question stays open, as the "keep" that follows is still accepted.
    EXPECT_EQ(c.decide("Keep").dump(), R"({"ok":false})");
    EXPECT_EQ(c.decide(ordered_json(1)).dump(), R"({"ok":false})");
    EXPECT_EQ(c.decide("keep").dump(), R"({"ok":true})");
    EXPECT_EQ(c.decide("keep").dump(), R"({"ok":false})") << "one answer per question";
    std::vector<std::string> notices;
    const Snapshot idle = wait_for_phase(c, IDLE, &notices);
    // The notice can come before, with or after the first idle snapshot. One more poll catches the
    // late case, and the exact list then proves it was given once.
    if (idle["notice"] == "") wait_for_phase(c, IDLE, &notices);
    EXPECT_EQ(notices, std::vector<std::string>{"kept"});
    EXPECT_TRUE(idle["session"].is_null());
    EXPECT_EQ(files_in(world_.recordings).size(), 2u);
    EXPECT_TRUE(log.contains("Audio captured: 56000 samples"));
    EXPECT_TRUE(log.contains("WAV saved (" + std::to_string(wav_size) + " bytes)"));
    EXPECT_TRUE(log.contains("Waiting for the end-of-call choice (" + t + ", 4s)"));
    EXPECT_TRUE(log.contains("End-of-call choice for " + t + ": keep"));
    // The world's mutex guards the pushes, which can be added from a thread other than the test's.
    std::lock_guard lock(world_.mutex);
    EXPECT_EQ(world_.pushes, (std::vector<std::string>{t + " awaiting_choice", t + " kept"}));
}

TEST_F(ControllerCall, DiscardAfterAFailedMergeRemovesTheWavAndTheRawVideo) {
    // Without a merged file the raw video stands in for it: the question still says there is a
    // video, and a discard must remove the raw file as well.
    world_.merge_succeeds = false;
    Controller& c = make();
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    const std::string t = ts();
    // Set while the call is recording, so the recorder starts well and its error comes to light
    // only when the call is stopped.
    world_.last_screen->failure = "ffmpeg ended with 1";
    testing::LogWatch log;
    c.stop();
    const Snapshot choice = wait_for_phase(c, CHOICE);
    EXPECT_EQ(choice["session"]["video"], true);
    EXPECT_EQ(files_in(world_.recordings),
              (std::vector<std::string>{"call_" + t + ".wav", "video_raw_" + t + ".mkv"}));
    EXPECT_TRUE(log.contains("[ERROR] Video recorder error: ffmpeg ended with 1"));
    fs::remove(world_.recordings / ("call_" + t + ".wav"));  // already gone is no error
    ASSERT_EQ(c.decide("discard")["ok"], true);
    std::vector<std::string> notices;
    wait_for_phase(c, IDLE, &notices);
    c.snapshot();
    EXPECT_EQ(notices, std::vector<std::string>{"discarded"});
    // The missing WAV must not cut the discard short, or the raw video would be left behind.
    EXPECT_TRUE(files_in(world_.recordings).empty());
}

// When the devices gave (almost) no sound, the screen video may be the only record of the call: it stays.
TEST_F(ControllerCall, ATrackTooShortEndsInErrorAndKeepsTheRawVideo) {
    // The limit is a tenth of a second at 16000 samples per second: 1599 samples are too few, 1600
    // are enough for the question.
    for (std::size_t samples : {std::size_t(1599), std::size_t(1600)}) {
        SCOPED_TRACE(samples);
        FakeWorld world;
        world.samples = samples;
        Controller c(world.services());
        ASSERT_EQ(c.start(1, true, 1)["ok"], true);
        const std::string t = (*c.session)["ts"];
        c.stop();
        if (samples == 1599) {
            const Snapshot s = wait_for_phase(c, ERROR);
            EXPECT_EQ(s["error"], foundation::S("err_no_audio"));
            EXPECT_EQ(s["video"], false);
            // The screen recorder is waited for even on this path, so that the raw video left
            // behind has been closed by its writer.
            EXPECT_EQ(world.last_screen->waits, 1);
            EXPECT_EQ(files_in(world.recordings), std::vector<std::string>{"video_raw_" + t + ".mkv"}) << "no WAV";
        } else {
            const Snapshot s = wait_for_phase(c, CHOICE);
            // 1600 samples are 0.1 s, which rounds to 0. The cost is still 0.03, the same figure
            // as for calls of a few seconds.
            EXPECT_EQ(s["session"]["duration"], 0);
            EXPECT_EQ(s["session"]["cost"], 0.03);
            c.decide("discard");
            wait_for_phase(c, IDLE);
        }
    }
}

TEST_F(ControllerCall, AMissingRecordingsFolderIsMade) {
    Controller& c = make();
    ASSERT_EQ(c.start(1, false, 1)["ok"], true);
    // Removed while the call is running, so the folder has to be made again when the WAV is
    // written, not only at the start.
    fs::remove_all(world_.recordings);
    c.stop();
    wait_for_phase(c, CHOICE);
    EXPECT_TRUE(fs::exists(world_.recordings / ("call_" + ts() + ".wav")));
    c.decide("keep");
    wait_for_phase(c, IDLE);
}

TEST_F(ControllerCall, AWorkerThatCannotStartEndsInErrorWithTheAudioSaved) {
    Controller& c = make();
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    const std::string t = ts();
    // Set only after start(), so that the recorders get their threads and just the worker launched
    // by stop() fails.
    world_.threads_fail = true;
    EXPECT_EQ(c.stop()["ok"], true);
    // No waiting here: without a worker, stop() has saved the audio and set the error by the time
    // it returns.
    const Snapshot s = c.snapshot();
    EXPECT_EQ(s["phase"], "error");
    // rfind from position 0 tests for a prefix, which leaves the rest of the message free.
    EXPECT_EQ(s["error"].get<std::string>().rfind("Errore imprevisto: no thread", 0), 0u) << s.dump();
    EXPECT_EQ(s["video"], false);
    EXPECT_FALSE(c.busy());
    EXPECT_TRUE(fs::exists(world_.recordings / ("call_" + t + ".wav")));
    // The fallback must not stop the recorder a second time; the track from the single stop is the
    // one saved.
    EXPECT_EQ(world_.last_audio->stops, 1);
}

TEST_F(ControllerCall, AFailingWorkerClearsTheRecorders) {
    Controller& c = make();
    ASSERT_EQ(c.start(1, true, 1)["ok"], true);
    // The exception is thrown inside the worker. It has to be caught there and turned into the
    // ERROR phase, since one that leaves a thread ends the whole program.
    world_.last_audio->stop_throws = true;
    c.stop();
    const Snapshot s = wait_for_phase(c, ERROR);
    EXPECT_EQ(s["error"], "Errore imprevisto: mix failed");
    EXPECT_EQ(s["video"], false);
    // A recorder left behind would keep its device and make the finished call look as if it were
    // still running.
    EXPECT_FALSE(c._recorder);
}

TEST_F(ControllerCall, TwoSessionsNeverShareATimestamp) {
    Controller& c = make();
    std::vector<std::string> seen;
    // Timestamps count whole seconds and these calls are much shorter, so the clock alone could
    // give the same one twice. Keeping each call leaves its files there to mark the timestamp as
    // taken.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(c.start(1, false, 1)["ok"], true);
        seen.push_back(ts());
        c.stop();
        wait_for_phase(c, CHOICE);
        c.decide("keep");
        wait_for_phase(c, IDLE);
    }
    // std::unique only drops equal neighbours, so the list is sorted first; getting end() back
    // means there were no duplicates.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// After Free space a session may be only its recap or transcript; a clock set back must not give a new
// recording that timestamp, or its recap would overwrite the old one.
TEST_F(ControllerCall, ATimestampKeptOnlyByARecapOrATranscriptIsTaken) {
    const std::time_t now = std::time(nullptr);
    const std::vector<std::pair<fs::path, std::string>> kept = {{foundation::RECAPS_DIR, "recap_"},
                                                                {foundation::TRANSCRIPTS_DIR, "transcript_"},
                                                                {foundation::RECAPS_DIR, "recap_ext_"},
                                                                {foundation::TRANSCRIPTS_DIR, "transcript_reprocess_"}};
    // Takes four seconds in a row, from now to now + 3, each with a different kind of file. If one
    // kind were overlooked, the new session could land on its second.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        fs::create_directories(kept[i].first);
        std::ofstream(kept[i].first / (kept[i].second + common::format_session_timestamp(now + i) + ".txt")) << "kept";
    }
    Controller& c = make();
    ASSERT_EQ(c.start(1, false, 1)["ok"], true);
    // The first free second is now + 4. The timestamps have a fixed width and run from the largest
    // unit to the smallest, so comparing them as text compares the times; a later start passes
    // too.
    EXPECT_GE(ts(), common::format_session_timestamp(now + kept.size()));
    c.stop();
    wait_for_phase(c, CHOICE);
    c.decide("discard");
    wait_for_phase(c, IDLE);
}

}  // namespace
}  // namespace quillora::controller

namespace quillora::controller {
namespace {

TEST(ControllerChoice, FiguresOfTheQuestion) {
    struct Case {
        std::size_t samples;
        int duration;
        double cost;
        bool with_video;
    };
    // At 16000 samples per second, 40000 are 2.5 s and give 2, while 56000 are 3.5 s and give 4:
    // halves go to the even number. Ten minutes cost 0.09, the two short calls 0.03 each.
    const Case cases[] = {{40000, 2, 0.03, false}, {56000, 4, 0.03, true}, {600 * 16000, 600, 0.09, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.samples);
        FakeWorld world;
        Controller c(world.services());
        fs::create_directories(world.recordings);
        const fs::path wav = world.recordings / "call_x.wav";
        // Files of known length make the size easy to check: 100 bytes for the WAV alone, 150 with
        // the video.
        std::ofstream(wav, std::ios::binary) << std::string(100, 'w');
        const fs::path video = world.recordings / "call_x.webm";
        if (k.with_video) std::ofstream(video, std::ios::binary) << std::string(50, 'v');
        {
            // Sets by hand the state that a stopped call would have, as no recorder runs here.
            // This must be done before the worker starts, because the figures are added to this
            // session.
            std::lock_guard lock(c._lock);
            c.session = LiveSession{{"ts", "x"}, {"label", "x"}, {"source", "extension"}};
            c.set_phase_locked(SAVING);
        }
        // _ask_and_process waits for the answer, so it needs its own thread while the test plays
        // the page. The lambda refers to locals of this round and must be joined before the round
        // ends.
        std::thread worker([&] {
            c._ask_and_process(audio::AudioTrack(k.samples), wav,
                               k.with_video ? std::optional<fs::path>(video) : std::nullopt, "x");
        });
        const Snapshot s = wait_for_phase(c, CHOICE);
        EXPECT_EQ(s["session"].dump(), ordered_json({{"ts", "x"},
                                                     {"label", "x"},
                                                     {"source", "extension"},
                                                     {"duration", k.duration},
                                                     {"size", k.with_video ? 150 : 100},
                                                     {"video", k.with_video},
                                                     {"cost", k.cost}})
                                           .dump());
        EXPECT_EQ(s["step"], "");
        EXPECT_EQ(c.decide("keep").dump(), R"({"ok":true})");
        // Joined before the file is checked, so that the worker has finished acting on "keep" and
        // can no longer touch the WAV.
        worker.join();
        EXPECT_TRUE(fs::exists(wav));
    }
}

}  // namespace
}  // namespace quillora::controller
