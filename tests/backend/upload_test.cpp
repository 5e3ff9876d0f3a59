/*
 * Posts recordings to /upload on a running service and compares the answer with the files left in
 * the recordings folder. The "file" part becomes call_<ts>.wav, an optional "video" part becomes
 * an MP4 or WebM of the same stamp, and the on_recording hook then receives both paths and the
 * stamp. If the audio cannot be converted, the original stays under a recording_ext_ name and the
 * hook is not called. Whole uploads go through httplib; malformed, cut or stalled ones go through
 * raw sockets.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "engine/common/ffmpeg_output_check.h"
#include "tests/backend/media.h"
#include "tests/backend/raw_http.h"
#include "tests/backend/running_service.h"
#include "tests/support/eventually.h"
#include "tests/support/log_watch.h"
#include "tests/support/process_lookup.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_bytes;
using testing::RunningService;
using testing::ScopedEnv;
using testing::TempDir;

// The upload's parts as the extension sends them.
httplib::MultipartFormData part(const std::string& name, const std::string& content,
                                const std::string& file_name = "recording.webm") {
    return {name, content, file_name, "video/webm"};
}

// The order of the members matters: TMPDIR is set before the service starts, and the service is
// stopped before the variable and the folders are released. The service runs inside the test's own
// process, so it sees the same environment.
class Upload : public ::testing::Test {
protected:
    TempDir media;
    TempDir home;
    TempDir temp;  // the system's temporary folder for the service: must end up empty
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    RunningService service{home / "Quillora"};
    // Refers into service and so has to be declared after it.
    const fs::path& recordings = service.backend.RECORDINGS_DIR;

    // Makes a new client for each call, so several threads can upload at once without sharing a
    // connection.
    httplib::Result upload(const httplib::MultipartFormDataItems& parts) {
        return service.client()->Post("/upload", parts);
    }
    // Sorted because a directory is listed in no fixed order. Names with a leading dot are
    // included, so a partial file left behind makes a comparison fail.
    std::vector<std::string> recording_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(recordings)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs before the members are destroyed, while the service is still up: the temporary files
    // have to be gone by the end of the test's own steps, not merely after a shutdown.
    void TearDown() override { EXPECT_TRUE(fs::is_empty(temp.path())) << "temporary files left behind"; }
};

// The session WAV's format fields: mono, 16 kHz, 16-bit PCM.
void expect_session_wav(const fs::path& wav) {
    const std::string bytes = file_bytes(wav);
    // Guards the fixed offsets below, the last of which reads bytes 34 and 35.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    uint16_t format, channels, bits;
    uint32_t rate;
    // Copied because the fields need not be aligned in the string. WAV numbers are little-endian,
    // so the values come out right on a little-endian machine. Format 1 is PCM.
    std::memcpy(&format, &bytes[20], 2);
    std::memcpy(&channels, &bytes[22], 2);
    std::memcpy(&rate, &bytes[24], 4);
    std::memcpy(&bits, &bytes[34], 2);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(bits, 16);
}

TEST_F(Upload, AudioAloneIsStoredAsSessionWavAndSavedWithoutApplication) {
    const auto res = upload({part("file", testing::opus_webm(media / "a.webm"))});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json answer = json::parse(res->body);
    const std::string ts = answer["ts"];
    EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{8}_\d{6})"))) << ts;
    EXPECT_EQ(answer, json({{"ts", ts}, {"state", "saved"}, {"recap", nullptr}, {"error", nullptr}}));
    EXPECT_EQ(recording_names(), std::vector<std::string>{"call_" + ts + ".wav"});
    expect_session_wav(recordings / ("call_" + ts + ".wav"));
    // The status route must give back the very bytes of the upload's answer, so both come from the
    // same record.
    EXPECT_EQ(service.client()->Get("/status/" + ts)->body, res->body);
}

// How a video may end up: remuxed into an MP4, rewritten into a new WebM when MP4 cannot hold its
// codec, or left byte for byte as it came when ffmpeg cannot read it.
enum class StoredVideo { mp4, webm_copy, webm_as_uploaded };

struct VideoCase {
    const char* name;
    std::string video;
    StoredVideo stored;
};

TEST_F(Upload, VideoIsRemuxedToMp4OrCopiedIntoAWebmOrKeptAsUploaded) {
    const std::string audio = testing::opus_webm(media / "a.webm");
    const VideoCase cases[] = {
        {"VP9", testing::video_webm(media / "vp9.webm", "libvpx-vp9"), StoredVideo::mp4},
        {"VP8, which MP4 cannot hold", testing::video_webm(media / "vp8.webm", "libvpx"), StoredVideo::webm_copy},
        {"no video ffmpeg can read", "not a video", StoredVideo::webm_as_uploaded},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New in each round, so a hook that was not called leaves it empty and fails the
        // comparison with the stored path.
        std::optional<fs::path> handed_video;
        service.backend.on_recording.set([&](const fs::path&, const std::optional<fs::path>& video_path,
                                             const std::string&) { handed_video = video_path; });
        testing::LogWatch log;

        const auto res = upload({part("file", audio), part("video", c.video)});
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const std::string ts = json::parse(res->body)["ts"];
        // The hook is set but stores no status of its own, hence this state and not "saved".
        EXPECT_EQ(json::parse(res->body)["state"], "awaiting_choice");
        const fs::path stored = recordings / ("call_" + ts + (c.stored == StoredVideo::mp4 ? ".mp4" : ".webm"));
        ASSERT_EQ(handed_video, stored);
        std::vector<std::string> names = {"call_" + ts + ".wav", stored.filename()};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(recording_names(), names) << "nothing half made";
        switch (c.stored) {
            case StoredVideo::mp4:
                // An MP4 starts with a box whose first four bytes are its length and whose next
                // four are its type.
                EXPECT_EQ(file_bytes(stored).substr(4, 4), "ftyp");
                EXPECT_FALSE(log.contains("video remux failed"));
                break;
            case StoredVideo::webm_copy:
                EXPECT_TRUE(common::check_ffmpeg_output("ffmpeg", stored, "").complete);
                // The whole reason, not its last words.
                EXPECT_TRUE(log.contains("[WARNING] video remux failed, kept webm: ")) << log.text();
                EXPECT_TRUE(log.contains("Could not find tag for codec vp8 in stream #0, codec not currently supported "
                                         "in container\n"))
                    << log.text();
                // This message belongs to the last fallback; its absence shows that the rewritten
                // copy was made.
                EXPECT_FALSE(log.contains("without an index")) << log.text();
                break;
            case StoredVideo::webm_as_uploaded:
                EXPECT_EQ(file_bytes(stored), c.video);
                EXPECT_TRUE(log.contains("[WARNING] webm kept as it came, without an index: ")) << log.text();
                break;
        }
        // Empties the folder so that the next round's exact list of names holds only its own
        // files.
        for (const auto& name : names) fs::remove(recordings / name);
    }
}

TEST_F(Upload, VideoPartWithoutFileNameCountsAsNoVideo) {
    // Two layers tell two cases apart: the outer one is empty if the hook was not called, the
    // inner one if it was called without a video.
    std::optional<std::optional<fs::path>> handed_video;
    service.backend.on_recording.set(
        [&](const fs::path&, const std::optional<fs::path>& video_path, const std::string&) { handed_video = video_path; });
    const auto res = upload({part("file", testing::opus_webm(media / "a.webm")),
                             part("video", testing::video_webm(media / "v.webm", "libvpx-vp9"), "")});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    ASSERT_TRUE(handed_video.has_value());
    EXPECT_EQ(*handed_video, std::nullopt);
    EXPECT_EQ(recording_names().size(), 1u);
}

TEST_F(Upload, WithoutAnUploadedFileNothingIsStored) {
    // Stops before the blank line that ends the headers, so each case can add its own or close the
    // head at once.
    const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) + "\r\n";
    // Takes Content-Length from the real body, so these requests are complete and the 400 is due
    // to what they contain, not to a missing rest.
    const auto with_body = [&](const std::string& content_type, const std::string& body) {
        return head + "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    const std::string form = "multipart/form-data; boundary=XyZ";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"no body", head + "\r\n"},
        {"an empty form", with_body(form, "")},
        {"a \"file\" field that is no file",
         with_body(form, "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc\r\n--XyZ--\r\n")},
        {"only a video",
         with_body(form, "--XyZ\r\nContent-Disposition: form-data; name=\"video\"; filename=\"v.webm\"\r\n\r\n"
                         "abc\r\n--XyZ--\r\n")},
        {"no form", with_body("application/x-www-form-urlencoded", "file=abc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = testing::raw_exchange(service.port, c.request);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
        // The blank line is part of the match, so the body must be exactly this JSON and nothing
        // more.
        EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"error\":\"Nessun file allegato\"}")) << answer;
    }
    EXPECT_TRUE(recording_names().empty());
}

TEST_F(Upload, AnUploadCutShortLeavesNothingBehind) {
    {
        // Declares 1000000 bytes but sends little more than 5000, which leaves the service waiting
        // for the rest.
        const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) +
                                 "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 1000000\r\n\r\n"
                                 "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.webm\"\r\n\r\n" +
                                 std::string(5000, 'a');
        // The connection stays open as long as this object lives; the end of the block closes it
        // and so cuts the upload.
        common::UniqueFd gone = testing::connect_and_send(service.port, head);
        ASSERT_TRUE(gone);
        // Cut only once the service is storing the upload.
        ASSERT_TRUE(testing::eventually([&] { return !fs::is_empty(temp.path()); }));
    }
    // The connection is gone: the service notices, stores nothing and clears its temporary folder.
    testing::eventually([&] { return fs::is_empty(temp.path()); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(50));
    // The wait above only gives the service time; that the temporary folder is really empty is
    // checked in TearDown.
    EXPECT_TRUE(recording_names().empty());
    EXPECT_EQ(service.client()->Get("/health")->status, 200);
}

TEST_F(Upload, AudioThatCannotBeConvertedIsKeptAsUploadedAndNothingElse) {
    const std::string junk = "this is not a recording\n";
    bool handed_over = false;
    service.backend.on_recording.set([&](auto&&...) { handed_over = true; });
    testing::LogWatch log;

    // The video is a good one, yet it must not be stored or handed over: without usable audio
    // there is no session.
    const auto res = upload({part("file", junk), part("video", testing::video_webm(media / "v.webm", "libvpx-vp9"))});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    const std::string error = json::parse(res->body)["error"];
    // The match holds iterators into error, so error has to be a named string that outlives it.
    // The pattern uses [\s\S] because ffmpeg's output may span lines, which a plain dot would not
    // match.
    const std::smatch kept = [&] {
        std::smatch m;
        std::regex_match(error, m, std::regex(R"(estrazione audio fallita \(([\s\S]+)\); originale salvato in (recording_ext_\d{8}_\d{6}\.webm))"));
        return m;
    }();
    ASSERT_FALSE(kept.empty()) << error;
    // A character takes up to four bytes in UTF-8, so 200 characters are at most 800 bytes.
    EXPECT_LE(kept[1].str().size(), 200u * 4) << "at most the last 200 characters of ffmpeg's output";
    EXPECT_EQ(recording_names(), std::vector<std::string>{kept[2].str()});
    EXPECT_EQ(file_bytes(recordings / kept[2].str()), junk);
    EXPECT_FALSE(handed_over);
    EXPECT_TRUE(log.contains("[ERROR] upload failed: estrazione audio fallita (")) << log.text();
}

TEST_F(Upload, FfmpegKilledMidConversionLeavesTheOriginalAndNoWav) {
    // An hour of plain 8 kHz audio: a conversion long enough to be caught at work.
    const std::string audio = testing::make_media(
        media / "long.wav", {"-f", "lavfi", "-i", "sine=duration=3600:sample_rate=8000", "-c:a", "pcm_u8", "-f", "wav"});
    // The upload blocks until the conversion ends, so it runs on another thread while this one
    // looks for ffmpeg. If an assertion ends the test early, the future's destructor still waits
    // for the upload, and audio, declared before it, is still there.
    auto pending = std::async(std::launch::async, [&] { return upload({part("file", audio)}); });
    // The conversion writes to a name with this prefix. The folder belongs to this test alone, so
    // the path singles out the right ffmpeg among others on the machine.
    const std::string partial_output = (recordings / ".partial-").string();
    const std::optional<pid_t> ffmpeg =
        testing::wait_for_process_with_argument_containing(partial_output, std::chrono::seconds(15));
    ASSERT_TRUE(ffmpeg);
    // SIGKILL gives ffmpeg no chance to tidy up, so removing the partial output is left to the
    // service.
    ASSERT_EQ(::kill(*ffmpeg, SIGKILL), 0);

    const auto res = pending.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    const std::string error = json::parse(res->body)["error"];
    ASSERT_EQ(recording_names().size(), 1u) << "no WAV, whole or cut";
    EXPECT_TRUE(error.starts_with("estrazione audio fallita (")) << error;
    EXPECT_TRUE(error.ends_with("); originale salvato in " + recording_names()[0])) << error;
    EXPECT_EQ(file_bytes(recordings / recording_names()[0]), audio);
}

TEST_F(Upload, WithoutFfmpegTheUploadFailsAndKeepsTheOriginal) {
    const std::string audio = testing::opus_webm(media / "a.webm");
    TempDir empty_path;
    // Replaced only after the audio has been made. From here on ffmpeg cannot be found, and the
    // error gives that reason in place of ffmpeg's output.
    ScopedEnv path("PATH", empty_path.path().c_str());
    const auto res = upload({part("file", audio)});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    const std::string error = json::parse(res->body)["error"];
    ASSERT_EQ(recording_names().size(), 1u);
    EXPECT_EQ(error, "estrazione audio fallita (ffmpeg non trovato); originale salvato in " + recording_names()[0]);
    EXPECT_EQ(file_bytes(recordings / recording_names()[0]), audio);
}

TEST_F(Upload, TheApplicationsAnswerToTheHandOverIsWhatTheExtensionSees) {
    const std::string audio = testing::opus_webm(media / "a.webm");
    // The hook gets the backend as an argument, so a case can store a status from inside the
    // hand-over as the application would.
    struct HookCase {
        const char* name;
        std::function<void(Backend&, const std::string& ts)> hook;
        json expected;  // without "ts"
    };
    // A hook that stores nothing leaves "awaiting_choice", a status stored by the hook is kept,
    // and an exception becomes the record's error text.
    const HookCase cases[] = {
        {"waits for the choice", [](Backend&, const std::string&) {},
         {{"state", "awaiting_choice"}, {"recap", nullptr}, {"error", nullptr}}},
        {"busy: kept in the archive", [](Backend& b, const std::string& ts) { b.set_status(ts, "saved"); },
         {{"state", "saved"}, {"recap", nullptr}, {"error", nullptr}}},
        {"hand-over fails", [](Backend&, const std::string&) { throw std::runtime_error("controller exploded"); },
         {{"state", "error"}, {"recap", nullptr}, {"error", "controller exploded"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.backend.on_recording.set(
            [&](const fs::path&, const std::optional<fs::path>&, const std::string& ts) { c.hook(service.backend, ts); });
        const auto res = upload({part("file", audio)});
        ASSERT_TRUE(res);
        // Holds for the failed hand-over as well: the WAV is already stored, so the trouble is
        // told in the state and not in the HTTP status.
        EXPECT_EQ(res->status, 200);
        json answer = json::parse(res->body);
        EXPECT_TRUE(fs::exists(recordings / ("call_" + answer["ts"].get<std::string>() + ".wav")));
        // The stamp differs with each upload; it has just been checked through the file name and
        // is taken out before the comparison.
        answer.erase("ts");
        EXPECT_EQ(answer, c.expected);
    }
}

TEST_F(Upload, UploadsInTheSameSecondGetTheirOwnSessions) {
    const std::string audio = testing::opus_webm(media / "a.webm");
    std::vector<std::future<std::string>> answers;
    // A stamp has a resolution of one second, so uploads started together would tend to get the
    // same one unless the service keeps them apart.
    for (int i = 0; i < 3; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            const auto res = upload({part("file", audio)});
            return res && res->status == 200 ? json::parse(res->body)["ts"].get<std::string>() : std::string("failed");
        }));
    // Equal stamps fall together in a set, so a shared one would leave fewer than three. One
    // failed upload would still make three entries, which is why "failed" is looked for
    // separately.
    std::set<std::string> stamps;
    for (auto& answer : answers) stamps.insert(answer.get());
    EXPECT_EQ(stamps.size(), 3u);
    EXPECT_FALSE(stamps.count("failed"));
    EXPECT_EQ(recording_names().size(), 3u);
}

TEST_F(Upload, AnUploadInProgressNeverHoldsUpOtherRequests) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // Holds the upload inside the hand-over until the test releases it. A promise can be set only
    // once, so this hook is good for a single upload.
    service.backend.on_recording.set([&](auto&&...) {
        entered.set_value();
        released.wait();
    });
    auto pending = std::async(std::launch::async, [&] { return upload({part("file", testing::opus_webm(media / "a.webm"))}); });
    // Goes on only when the upload is known to be inside the hook; otherwise the health request
    // might be answered before anything was in its way.
    entered.get_future().wait();
    // More stalled connections than any fixed pool of workers would have.
    std::vector<common::UniqueFd> stalled;
    // The blank line that ends the head is never sent, so the service is left waiting on each
    // connection; the vector keeps them open.
    for (int i = 0; i < 64; ++i) stalled.push_back(testing::connect_and_send(service.port, "POST /upload HTTP/1.1\r\n"));

    auto client = service.client();
    // Replaces the 120 seconds set by client(), so a service that is held up fails the test after
    // three.
    client->set_read_timeout(3, 0);
    const auto res = client->Get("/health");
    ASSERT_TRUE(res) << "a status poll waited behind the upload";
    EXPECT_EQ(res->status, 200);
    // Has to come before pending.get(), which would otherwise wait for an upload that is itself
    // waiting for this.
    release.set_value();
    EXPECT_EQ(pending.get()->status, 200);
}

}  // namespace
}  // namespace quillora::backend
