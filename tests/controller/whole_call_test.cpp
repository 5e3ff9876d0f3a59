// A whole call through the controller with the real components and no window: a private PulseAudio
// (the default sink's monitor is the call, a second null sink feeds the microphone), a private
// Xvfb for the screen, and the ffmpeg on PATH for screen capture and the merge.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "controller/controller.h"
#include "engine/audio/wav_file.h"
#include "engine/common/clock.h"
#include "engine/foundation/paths.h"
#include "engine/common/text.h"
#include "engine/foundation/settings.h"
#include "engine/screen/ffmpeg_screen_recorder.h"
#include "tests/cloud/rclone_webdav.h"
#include "tests/controller/fake_session_services.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/screen/colour_window.h"
#include "tests/screen/media_probe.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/log_watch.h"
#include "tests/support/call_sounds.h"

namespace quillora::controller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WholeCall : public ::testing::Test {
protected:
    ~WholeCall() override {
        // A session worker still running uses the controller: a failed test leaves it to the worker.
        if (controller_ && controller_->busy()) (void)controller_.release();
    }

    WholeCall()
        : key_("OPENAI_API_KEY", "sk-test-whole-call"), base_url_("OPENAI_BASE_URL", "http://127.0.0.1:9"), xvfb_(1280, 720) {
        xvfb_.define_monitors({{0, 0, 1280, 720}});
        window_.emplace(platform::MonitorRect{0, 0, 1280, 720}, testing::Rgb{200, 40, 60});
    }

    // Plays into both sinks and waits until both players have ended, watching the snapshot.
    void play_both() {
        auto [a, b] = sounds_.start_playing();
        while (a.running() || b.running()) {
            const Snapshot s = controller_->snapshot();
            peak_call_ = std::max(peak_call_, s["level_call"].get<double>());
            peak_mic_ = std::max(peak_mic_, s["level_mic"].get<double>());
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(a.wait(), 0);
        ASSERT_EQ(b.wait(), 0);
    }

    // ffmpeg may take seconds to deliver its first frame on a busy machine; a call shorter than that
    // has a video without frames, which no merge can use.
    void wait_for_first_frame() {
        std::shared_ptr<screen::ScreenRecorder> video;
        {
            std::lock_guard lock(controller_->_lock);
            video = controller_->_video;
        }
        const auto* ffmpeg = dynamic_cast<const screen::FfmpegScreenRecorder*>(video.get());
        ASSERT_TRUE(ffmpeg);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (ffmpeg->frames() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_GT(ffmpeg->frames(), 0) << "ffmpeg never reported a frame";
    }

    // Records a call with one pause and stops it; answers the seconds recorded less the pause.
    double record_call() {
        controller_ = std::make_unique<Controller>();
        const Devices d = controller_->devices();
        EXPECT_EQ(d["loopback"], "out.monitor") << d.dump();
        EXPECT_EQ(d["monitors"].dump(), R"([{"index":1,"width":1280,"height":720}])");
        EXPECT_EQ(d["ffmpeg"], true);
        EXPECT_EQ(d["light_video"], true);
        std::optional<int> mic;
        for (const auto& m : d["mics"])
            if (m["name"] == testing::CallSounds::MICROPHONE) mic = m["index"].get<int>();
        EXPECT_TRUE(mic) << d.dump();

        const OpResult r = controller_->start(mic, true, 1);
        EXPECT_EQ(r.dump(), R"({"ok":true})");
        ts_ = controller_->snapshot()["session"]["ts"];
        // The call is timed from the audio recorder's first sample, not from before start(): opening
        // the devices and the screen may take long on a busy machine.
        std::optional<double> started;
        {
            std::lock_guard lock(controller_->_lock);
            if (controller_->_recorder) started = controller_->_recorder->timeline_origin();
        }
        EXPECT_TRUE(started);
        wait_for_first_frame();
        play_both();

        EXPECT_EQ(controller_->toggle_pause()["phase"], "paused");
        play_both();  // not kept
        EXPECT_EQ(controller_->toggle_pause()["phase"], "recording");
        play_both();

        const double stopped = common::monotonic_seconds();
        EXPECT_EQ(controller_->stop().dump(), R"({"ok":true})");
        std::lock_guard lock(controller_->_lock);
        return stopped - started.value_or(stopped) - controller_->_paused_total;
    }

    // Snapshots until the choice, noting each step seen on the way.
    Snapshot wait_for_choice(std::vector<std::string>& steps) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const Snapshot s = controller_->snapshot();
            if (s["phase"] == "choice") return s;
            if (steps.empty() || steps.back() != s["step"]) steps.push_back(s["step"]);
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no choice: " << controller_->snapshot().dump() << "\n" << log_.text();
        return controller_->snapshot();
    }

    // Snapshots until idle; answers the notices seen.
    std::vector<std::string> wait_for_idle() {
        std::vector<std::string> notices;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const Snapshot s = controller_->snapshot();
            if (s["notice"] != "") notices.push_back(s["notice"]);
            if (s["phase"] == "idle" && s["session"].is_null()) break;
            std::this_thread::sleep_for(10ms);
        }
        for (int i = 0; i < 3; ++i) {  // a later poll never repeats it
            const Snapshot s = controller_->snapshot();
            if (s["notice"] != "") notices.push_back(s["notice"]);
        }
        return notices;
    }

    std::vector<std::string> session_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(foundation::RECORDINGS_DIR, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find(ts_) != std::string::npos) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::CallSounds sounds_;
    testing::ScopedEnv key_, base_url_;
    testing::XvfbServer xvfb_;
    std::optional<testing::ColourWindow> window_;
    testing::LogWatch log_;
    std::unique_ptr<Controller> controller_;
    std::string ts_;
    double peak_call_ = 0, peak_mic_ = 0;
};

TEST_F(WholeCall, KeepLeavesTheWavAndTheMergedVideo) {
    const double seconds = record_call();
    EXPECT_GT(peak_call_, 0.2) << "the call's level never showed";
    EXPECT_GT(peak_mic_, 0.2) << "the microphone's level never showed";

    std::vector<std::string> steps;
    const Snapshot choice = wait_for_choice(steps);
    ASSERT_EQ(choice["phase"], "choice");
    EXPECT_EQ(steps, (std::vector<std::string>{"saving", "merging"}));
    const auto& session = choice["session"];
    EXPECT_NEAR(session["duration"].get<double>(), seconds, 1.0) << session.dump();
    EXPECT_EQ(session["video"], true);
    EXPECT_EQ(session["cost"], 0.03);
    const fs::path wav = foundation::RECORDINGS_DIR / ("call_" + ts_ + ".wav");
    const fs::path mp4 = foundation::RECORDINGS_DIR / ("call_" + ts_ + ".mp4");
    ASSERT_TRUE(fs::exists(wav) && fs::exists(mp4)) << log_.text();
    EXPECT_EQ(session["size"], fs::file_size(wav) + fs::file_size(mp4));

    testing::LogWatch log;
    EXPECT_EQ(controller_->decide("keep").dump(), R"({"ok":true})");
    EXPECT_EQ(wait_for_idle(), std::vector<std::string>{"kept"});
    EXPECT_EQ(session_files(), (std::vector<std::string>{"call_" + ts_ + ".mp4", "call_" + ts_ + ".wav"}));

    const double wav_seconds = static_cast<double>(audio::read_wav_info(wav).frames) / audio::SAMPLE_RATE;
    EXPECT_NEAR(wav_seconds, seconds, 0.5);
    const auto streams = testing::probe_streams(mp4);
    const auto video = testing::first_stream(streams, "video");
    const auto sound = testing::first_stream(streams, "audio");
    ASSERT_TRUE(video && sound);
    EXPECT_NEAR(sound->duration, wav_seconds, 0.3);
    EXPECT_GT(video->frames, 0);  // how the frames lie on the audio is the merge's own tests' concern
}

TEST_F(WholeCall, DiscardLeavesNothingBehind) {
    record_call();
    std::vector<std::string> steps;
    ASSERT_EQ(wait_for_choice(steps)["phase"], "choice");
    EXPECT_FALSE(session_files().empty());
    EXPECT_EQ(controller_->decide("discard").dump(), R"({"ok":true})");
    EXPECT_EQ(wait_for_idle(), std::vector<std::string>{"discarded"});
    EXPECT_TRUE(session_files().empty()) << session_files().front();
}

}  // namespace
}  // namespace quillora::controller

namespace quillora::controller {
namespace {

// Without ffmpeg the frame-grabbing recorder takes over and its raw video is the session's video.
TEST_F(WholeCall, RecapReportsItsStepsAndCopiesTheCallToWebdav) {
    fakes::FakeOpenAIServer openai("sk-test-whole-call");
    testing::ScopedEnv base("OPENAI_BASE_URL", openai.base_url().c_str());
    openai.on_transcription([](const fakes::ReceivedUpload& upload) {
        fakes::FakeAnswer answer = fakes::default_transcription_answer(upload);
        answer.delay = 300ms;  // long enough for every poll to see the step
        return answer;
    });
    openai.on_chat([](const nlohmann::json&) {
        fakes::FakeAnswer answer = fakes::FakeAnswer::chat("--- TITOLO ---\nCall\n\n--- IN BREVE ---\nAll good.\n");
        answer.delay = 300ms;
        return answer;
    });
    testing::RcloneWebdav dav({"--bwlimit", "100k"});  // slow enough to see the upload
    foundation::change_settings([&](foundation::Settings& s) {
        s["webdav_enabled"] = true;
        s["webdav_url"] = dav.url();
        s["webdav_user"] = "u";
        s["webdav_pass"] = "p";
    });

    record_call();
    std::vector<std::string> steps;
    ASSERT_EQ(wait_for_choice(steps)["phase"], "choice");
    ASSERT_EQ(controller_->decide("recap").dump(), R"({"ok":true})");
    steps.clear();
    Snapshot s;
    for (const auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        s = controller_->snapshot();
        if (s["phase"] != "working") break;
        const std::string step = s["step"].get<std::string>() + " " + s["step_i"].dump() + "/" + s["step_n"].dump();
        if (s["step"] != "" && (steps.empty() || steps.back() != step)) steps.push_back(step);
    }
    ASSERT_EQ(s["phase"], "done") << s.dump() << "\n" << log_.text();
    EXPECT_EQ(steps, (std::vector<std::string>{"transcribing 1/1", "recapping 0/0", "uploading 0/0"}));
    EXPECT_EQ(s["result_ts"], ts_);
    EXPECT_EQ(s["session"], nullptr);

    const fs::path remote = dav.root() / "Quillora";
    EXPECT_EQ(common::read_text_file((remote / "recaps" / ("recap_" + ts_ + ".txt")).string()),
              common::read_text_file((foundation::RECAPS_DIR / ("recap_" + ts_ + ".txt")).string()));
    EXPECT_TRUE(fs::exists(remote / "transcripts" / ("transcript_" + ts_ + ".txt")));
    EXPECT_TRUE(fs::exists(remote / "recordings" / ("call_" + ts_ + ".mp4")));
    EXPECT_EQ(session_files(), std::vector<std::string>{}) << "the local media go once copied";
    EXPECT_EQ(openai.uploads().size(), 1u);
}

// The X server goes as soon as the test ends: the recorder's capture thread must have ended with the
// call, or its connection breaks and ends the process.
TEST(ScreenWithoutFfmpeg, TheFrameGrabberRecordsAndItsRawVideoIsTheSessionVideo) {
    testing::XvfbServer xvfb(640, 480);
    testing::FakeWorld world;
    controller::SessionServices services = real_session_services();
    const controller::SessionServices fakes = world.services();
    services.make_audio = fakes.make_audio;
    services.list_audio_devices = fakes.list_audio_devices;
    services.make_client = fakes.make_client;
    testing::TempDir empty;
    testing::ScopedEnv path("PATH", empty.path().c_str());
    Controller c(services);
    const Devices d = c.devices();
    EXPECT_EQ(d["ffmpeg"], false);
    EXPECT_EQ(d["light_video"], false);

    ASSERT_EQ(c.start(1, true, 1).dump(), R"({"ok":true})");
    const std::string ts = c.snapshot()["session"]["ts"];
    const fs::path raw = foundation::RECORDINGS_DIR / ("video_raw_" + ts + ".mp4");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(fs::exists(raw) && fs::file_size(raw) > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    c.stop();
    Snapshot s;
    while ((s = c.snapshot())["phase"] != "choice" && std::chrono::steady_clock::now() < deadline + 60s)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(s["phase"], "choice") << s.dump();
    EXPECT_EQ(s["session"]["video"], true);
    EXPECT_EQ(s["session"]["size"], fs::file_size(raw) + fs::file_size(foundation::RECORDINGS_DIR / ("call_" + ts + ".wav")));
    c.decide("discard");
    while (c.snapshot()["phase"] != "idle" && std::chrono::steady_clock::now() < deadline + 90s)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(raw));
}

}  // namespace
}  // namespace quillora::controller
