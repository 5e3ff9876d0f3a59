// Real recordings of a browser's MediaRecorder through the console service's /upload, and the kept
// original of an upload whose conversion failed, listed and converted again.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include <nlohmann/json.hpp>

#include "engine/common/ffmpeg_output_check.h"
#include "engine/common/in_use_mark.h"
#include "tests/backend/media.h"
#include "tests/backend/running_service.h"
#include "tests/support/browser_recordings.h"
#include "tests/support/process_lookup.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::BrowserVideo;
using testing::file_bytes;
using testing::ScopedEnv;
using testing::TempDir;

// Whether a WebM holds a Cues element, its index of where to seek.
bool has_seek_index(const fs::path& webm) { return file_bytes(webm).find("\x1C\x53\xBB\x6B") != std::string::npos; }

// The order of the members matters: the temporary folder exists before TMPDIR names it, and both
// are in place before the service is built. Destruction runs the other way, so the service goes
// before the folders it works in, and the recordings reference stays valid for the whole test.
class BrowserUpload : public ::testing::Test {
protected:
    TempDir home, temp;
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    testing::RunningService service{home / "Quillora"};
    const fs::path& recordings = service.backend.RECORDINGS_DIR;

    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(testing::browser_recordings_dir()))
            << "the browser recordings are missing: " << testing::browser_recordings_dir();
    }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(temp.path())) << "temporary files left behind"; }

    // Sorted, because a directory iterator gives no fixed order and the tests compare whole lists.
    // Dot files are included, so an unfinished ".partial-" output would show up here too.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(recordings)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
    // The parts go out under fixed names and types whatever file is read, so a WAV can also be
    // sent as "recording.webm". The result is empty when no HTTP answer came, which is why callers
    // assert it before they read the status.
    httplib::Result upload(const fs::path& audio, const std::optional<fs::path>& video = std::nullopt) {
        httplib::MultipartFormDataItems parts = {{"file", file_bytes(audio), "recording.webm", "audio/webm"}};
        if (video) parts.push_back({"video", file_bytes(*video), "video.webm", "video/webm"});
        return service.client()->Post("/upload", parts);
    }
    json recordings_list() { return json::parse(service.client()->Get("/recordings")->body); }
    httplib::Result reprocess(const std::string& ts) {
        return service.client()->Post("/reprocess", json{{"ts", ts}}.dump(), "application/json");
    }
};

TEST_F(BrowserUpload, EveryRecordingIsKeptWithEverySampleAndItsVideo) {
    for (const testing::BrowserRecording& r : testing::BROWSER_RECORDINGS) {
        SCOPED_TRACE(r.name);
        const auto res = upload(testing::audio_of(r), r.video == BrowserVideo::none
                                                          ? std::nullopt
                                                          : std::optional<fs::path>(testing::video_of(r)));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const json answer = json::parse(res->body);
        EXPECT_EQ(answer["state"], "saved");
        const std::string ts = answer["ts"];
        const fs::path wav = recordings / ("call_" + ts + ".wav");
        const std::optional<double> seconds = testing::wav_seconds(wav);
        ASSERT_TRUE(seconds);
        EXPECT_NEAR(*seconds, r.decoded_seconds, testing::DECODED_TOLERANCE_SECONDS);

        // Starts from the audio-only case, in which the WAV is the sole file. A video adds one
        // more name, according to its codec.
        std::vector<std::string> expected = {"call_" + ts + ".wav"};
        if (r.video == BrowserVideo::vp9) {
            // Put in front so that front() names the MP4 in the check below.
            expected.insert(expected.begin(), "call_" + ts + ".mp4");
            EXPECT_TRUE(common::check_ffmpeg_output("ffmpeg", recordings / expected.front(), "").complete);
        }
        if (r.video == BrowserVideo::vp8) {
            // MP4 cannot hold VP8: its streams are copied into a WebM that players can show the
            // length of and seek in, which the browser's chunked one is not.
            expected.push_back("call_" + ts + ".webm");
            const fs::path webm = recordings / expected.back();
            // The uploaded video states no length, and further down it is shown to have no Cues
            // either. What the stored WebM has of both was therefore added by the service's copy.
            EXPECT_EQ(testing::container_seconds(testing::video_of(r)), std::nullopt);
            const std::optional<double> seconds = testing::container_seconds(webm);
            ASSERT_TRUE(seconds);
            // A copied stream should end near the last timestamp of the source, so the length is
            // held against that and not against the decoded audio.
            EXPECT_NEAR(*seconds, r.last_timestamp_seconds, 0.1);
            EXPECT_TRUE(has_seek_index(webm));
            EXPECT_FALSE(has_seek_index(testing::video_of(r)));
            EXPECT_TRUE(common::check_ffmpeg_output("ffmpeg", webm, "").complete);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(), expected) << "no original, no empty video, nothing half made";
        // Clears the folder for the next round, since names() is compared as a whole and would
        // otherwise still list this recording.
        for (const auto& name : expected) fs::remove(recordings / name);
    }
}

TEST_F(BrowserUpload, AnEmptyFileIsRefusedAsEmptyAtOnce) {
    const auto res = upload(testing::browser_recordings_dir() / "zero.file.webm");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(json::parse(res->body), (json{{"error", "file vuoto"}}));
    // The refusal must leave nothing in the recordings folder, not even an original.
    EXPECT_TRUE(names().empty());
}

TEST_F(BrowserUpload, TheOriginalIsAKeptOneOnlyOnceItsConversionFailed) {
    TempDir media;
    // An hour of plain 8 kHz audio: a conversion long enough to be caught at work.
    const std::string audio = testing::make_media(
        media / "long.wav", {"-f", "lavfi", "-i", "sine=duration=3600:sample_rate=8000", "-c:a", "pcm_u8", "-f", "wav"});
    // The upload blocks until its conversion ends, so it runs on another thread while this one
    // looks at the folder and the process.
    auto pending = std::async(std::launch::async, [&] { return upload(media / "long.wav"); });
    // The ffmpeg of this very service is found by its output path, which lies in this test's own
    // recordings folder; other ffmpeg processes on the machine do not match.
    const std::optional<pid_t> ffmpeg = testing::wait_for_process_with_argument_containing(
        (recordings / ".partial-").string(), std::chrono::seconds(15));
    ASSERT_TRUE(ffmpeg);
    const std::vector<std::string> converting = names();
    const auto original = std::find_if(converting.begin(), converting.end(), [](const std::string& n) {
        return n.starts_with("recording_ext_");
    });
    ASSERT_NE(original, converting.end());
    // The same file is checked again after the failure: not abandoned while the conversion runs,
    // abandoned once it has failed. The listing follows the same change, from empty to one entry.
    EXPECT_FALSE(common::is_abandoned(recordings / *original)) << "marked as being converted";
    EXPECT_TRUE(recordings_list().empty()) << "no recording to offer while it is converted";

    // Only ffmpeg is killed, so the service lives on to see the failure and answer the pending
    // upload.
    ASSERT_EQ(::kill(*ffmpeg, SIGKILL), 0);
    const auto res = pending.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // A leftover ".partial-" file would sort before "recording_ext_", so taking the first name
    // also catches a partial WAV that was not removed.
    const std::string kept = names().front();
    EXPECT_TRUE(kept.starts_with("recording_ext_")) << kept;
    EXPECT_TRUE(common::is_abandoned(recordings / kept));
    const json listed = recordings_list();
    ASSERT_EQ(listed.size(), 1u);
    // "recording_ext_" has 14 characters and a timestamp such as 20260101_100000 has 15, so this
    // cuts the timestamp out of the name.
    EXPECT_EQ(listed[0]["ts"], kept.substr(14, 15));
}

TEST_F(BrowserUpload, AKeptOriginalIsListedAndConvertedAgainByReprocess) {
    const testing::BrowserRecording& r = testing::BROWSER_RECORDINGS[0];
    const std::string ts = "20260101_100000";
    const fs::path kept = recordings / ("recording_ext_" + ts + ".webm");
    // Placed straight into the folder, without an upload, so that the service meets it as a file
    // it did not write itself.
    fs::copy_file(testing::audio_of(r), kept);
    const fs::path broken = recordings / "recording_ext_20260101_090000.webm";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the service is asked about it.
    std::ofstream(broken) << "not a recording";

    const json listed = recordings_list();
    ASSERT_EQ(listed.size(), 2u);
    // The whole entry is compared, wherever it stands in the list. The date comes from the name:
    // 20260101_100000 reads as 01/01/2026 10:00.
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), json{{"ts", ts}, {"date", "01/01/2026 10:00"}, {"size_mb", 0.1}}) !=
                listed.end())
        << listed.dump();

    // Converted again; the recap itself needs the application, as for any recording.
    auto res = reprocess(ts);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    // The original goes once its WAV is there, even though the request as a whole answers 503.
    EXPECT_FALSE(fs::exists(kept));
    const std::optional<double> seconds = testing::wav_seconds(recordings / ("call_" + ts + ".wav"));
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, r.decoded_seconds, testing::DECODED_TOLERANCE_SECONDS);
    // The two are the new WAV and the broken original, which has not been tried yet.
    EXPECT_EQ(recordings_list().size(), 2u) << "listed once, now by its WAV";

    res = reprocess("20260101_090000");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    const std::string error = json::parse(res->body)["error"];
    EXPECT_TRUE(error.starts_with("estrazione audio fallita (")) << error;
    EXPECT_TRUE(error.ends_with("); originale salvato in recording_ext_20260101_090000.webm")) << error;
    // A failed conversion leaves the original byte for byte as it was, so it can be tried again.
    EXPECT_EQ(file_bytes(broken), "not a recording");
    EXPECT_FALSE(fs::exists(recordings / "call_20260101_090000.wav"));

    // No file carries this timestamp, neither a WAV nor an original, so there is nothing to
    // convert.
    res = reprocess("20260101_080000");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace quillora::backend
