/*
 * Runs upload_session_to_cloud and upload_recap_to_cloud against real local files and a WebDAV
 * server, then looks at the result, the remote side, the local files that survive and the log. The
 * functions take only paths, so the tests save the settings first through
 * foundation::_save_settings. The result has three states: true, false for a failed copy, and
 * nullopt when uploading is off. Real transfers go to an rclone server whose folder is read back
 * from disk; a recording server stands in where a test needs a scripted answer or proof that
 * nothing was sent.
 */
#include <gtest/gtest.h>

#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/recap/cloud_session_copy.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/rclone_webdav.h"
#include "tests/fakes/webdav/recording_webdav_server.h"
#include "tests/support/log_watch.h"

namespace quillora::recap {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quillora::testing::LogWatch;
using quillora::testing::read_file;
using quillora::testing::write_file;

const std::string TS = "20250102_093000";

// A finished session in the archive and the WebDAV settings saved in the settings file.
class SessionCopy : public ::testing::Test {
protected:
    // Creates only the WAV and the two texts. mp4_ and raw_ are just paths until a test writes
    // them, and the test of the vanished video relies on that.
    void SetUp() override {
        write_file(wav_, "wav-bytes");
        write_file(recap_, "--- TITOLO ---\nRiunione\n");
        write_file(transcript_, "Persona 1: ciao");
    }
    // Keys in extra replace the defaults and the rest stay: {"webdav_pass", "wrong-secret"}
    // changes the password but keeps user "u" and the URL.
    static void save_settings(const std::string& url, const json& extra = json::object()) {
        json s = {{"webdav_enabled", true}, {"webdav_url", url}, {"webdav_user", "u"}, {"webdav_pass", "p"}};
        s.update(extra);
        foundation::_save_settings(s);
    }

    fs::path wav_ = foundation::RECORDINGS_DIR / ("call_" + TS + ".wav");
    fs::path mp4_ = foundation::RECORDINGS_DIR / ("call_" + TS + ".mp4");
    fs::path raw_ = foundation::RECORDINGS_DIR / ("video_raw_" + TS + ".mkv");
    fs::path recap_ = foundation::RECAPS_DIR / ("recap_" + TS + ".txt");
    fs::path transcript_ = foundation::TRANSCRIPTS_DIR / ("transcript_" + TS + ".txt");
};

class SessionCopyToRclone : public SessionCopy {
protected:
    quillora::testing::RcloneWebdav server_;
    // Looks straight into the folder the server serves, so a check does not depend on the client
    // under test. "Quillora" is the base folder used when the settings hold no webdav_base_dir.
    fs::path remote(const std::string& relative) const { return server_.root() / "Quillora" / relative; }
};

TEST_F(SessionCopyToRclone, FilesArriveInTheMirroredFoldersAndTheUploadedWavIsRemoved) {
    // The extra slash must be trimmed before the remote path is joined on.
    save_settings(server_.url() + "/");
    LogWatch log;

    // Comparing the optional with true rejects both false and nullopt. EXPECT_TRUE would test only
    // whether a value is present, so an optional holding false would pass.
    EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), true);

    EXPECT_EQ(read_file(remote("recordings/call_" + TS + ".wav")), "wav-bytes");
    EXPECT_EQ(read_file(remote("recaps/recap_" + TS + ".txt")), "--- TITOLO ---\nRiunione\n");
    EXPECT_EQ(read_file(remote("transcripts/transcript_" + TS + ".txt")), "Persona 1: ciao");
    // No webdav_keep_local was saved, which counts as false, so the uploaded audio goes. The texts
    // stay whatever that setting says.
    EXPECT_FALSE(fs::exists(wav_));
    EXPECT_TRUE(fs::exists(recap_));
    EXPECT_TRUE(fs::exists(transcript_));
    // The match needs the keys in this order, recording, recap, transcript, and without spaces.
    EXPECT_NE(log.text().find("[INFO] Cloud upload results: {\"recording\":true,\"recap\":true,\"transcript\":true}"),
              std::string::npos)
        << log.text();
}

// One mix of existing media and the keep setting, with the outcome expected. A case sets at most
// one of merged_video and raw_video, because the test passes a single video path and the raw one
// would overwrite the merged one.
struct MediaCase {
    const char* name;
    bool merged_video, raw_video, keep_local;
    std::string uploaded;          // name under recordings/
    bool wav_stays, video_stays;
};
// GoogleTest finds this through the namespace of MediaCase, so it must stay beside the type;
// otherwise a failure prints the raw bytes of the parameter.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from SessionCopy.
class MediaChoice : public SessionCopyToRclone, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediaChoice, UploadsOneMediaFileAndDeletesWhatTheUserDoesNotKeep) {
    const MediaCase& c = GetParam();
    std::optional<fs::path> video;
    // The assignment returns the optional, so one statement both sets the path handed to the
    // upload and creates the file there.
    if (c.merged_video) write_file(*(video = mp4_), "mp4-bytes");
    if (c.raw_video) write_file(*(video = raw_), "mkv-bytes");
    save_settings(server_.url(), {{"webdav_keep_local", c.keep_local}});

    EXPECT_EQ(upload_session_to_cloud(wav_, video, recap_, transcript_), true);

    std::vector<std::string> remote_recordings;
    for (const auto& entry : fs::directory_iterator(remote("recordings")))
        remote_recordings.push_back(entry.path().filename().string());
    // Comparing the whole folder listing, not just looking for one name, also proves that the WAV
    // was not sent next to the video.
    EXPECT_EQ(remote_recordings, std::vector<std::string>{c.uploaded});
    EXPECT_EQ(fs::exists(wav_), c.wav_stays);
    if (video) {
        EXPECT_EQ(fs::exists(*video), c.video_stays);
    }
}

// With a merged video the MP4 goes up and both local files are deleted. With a raw screen video
// the MKV goes up and is deleted, but the WAV stays although it was not uploaded. With keep_local
// the MP4 goes up and both remain. The names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaChoice,
    ::testing::Values(MediaCase{"merged_video_replaces_the_wav", true, false, false, "call_" + TS + ".mp4", false, false},
                      MediaCase{"raw_screen_video_keeps_the_wav", false, true, false, "video_raw_" + TS + ".mkv", true, false},
                      MediaCase{"keep_local_deletes_nothing", true, false, true, "call_" + TS + ".mp4", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionCopyToRclone, VideoThatIsGoneFallsBackToTheWav) {
    save_settings(server_.url());
    // mp4_ was never written, so the path is set but leads nowhere; the copy must check the disk
    // and not just whether a path was given.
    EXPECT_EQ(upload_session_to_cloud(wav_, mp4_, recap_, transcript_), true);
    EXPECT_TRUE(fs::exists(remote("recordings/call_" + TS + ".wav")));
}

TEST_F(SessionCopyToRclone, WrongPasswordFailsAndKeepsEverything) {
    save_settings(server_.url(), {{"webdav_pass", "wrong-secret"}});
    LogWatch log;

    EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), false);

    EXPECT_TRUE(fs::exists(wav_));
    // The refused login stops the folder requests too, so not even the base folder appears.
    EXPECT_FALSE(fs::exists(server_.root() / "Quillora"));
    const std::string text = log.text();
    EXPECT_NE(text.find("[WARNING] WebDAV upload failed (HTTP 401) for Quillora/recordings/call_" + TS + ".wav"),
              std::string::npos)
        << text;
    // The transcript comes last, so its own 401 line shows that a failed recording does not stop
    // the remaining files.
    EXPECT_NE(text.find("WebDAV upload failed (HTTP 401) for Quillora/transcripts/transcript_" + TS + ".txt"),
              std::string::npos);
    EXPECT_NE(text.find("Cloud upload results: {\"recording\":false,\"recap\":false,\"transcript\":false}"),
              std::string::npos);
    EXPECT_EQ(text.find("wrong-secret"), std::string::npos);
}

TEST_F(SessionCopyToRclone, EditedRecapReplacesTheRemoteCopy) {
    save_settings(server_.url());
    EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), true);
    write_file(recap_, "--- TITOLO ---\nCorretto\n");
    // Needs only the recap path: the first upload has already removed the WAV.
    EXPECT_EQ(upload_recap_to_cloud(recap_), true);
    EXPECT_EQ(read_file(remote("recaps/recap_" + TS + ".txt")), "--- TITOLO ---\nCorretto\n");
}

struct UnreachableCase {
    const char* name;
    std::string url;  // "" : a closed loopback port
};
void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class UnreachableServer : public SessionCopy, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableServer, FailsCleanlyAndKeepsTheLocalFiles) {
    std::string url = GetParam().url;
    // The port is looked up while the test runs, just before use, and not when the parameter list
    // is built.
    if (url.empty()) url = "http://127.0.0.1:" + std::to_string(quillora::testing::closed_loopback_port());
    save_settings(url);
    LogWatch log;

    EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), false);
    EXPECT_EQ(upload_recap_to_cloud(recap_), false);

    EXPECT_TRUE(fs::exists(wav_));
    EXPECT_TRUE(fs::exists(recap_));
    const std::string text = log.text();
    // With no HTTP answer there is no status to report, so the line says "error" and names the
    // local file, unlike the "failed (HTTP 401)" form with its remote path.
    EXPECT_NE(text.find("[WARNING] WebDAV upload error for call_" + TS + ".wav: "), std::string::npos) << text;
    EXPECT_NE(text.find("WebDAV upload error for recap_" + TS + ".txt: "), std::string::npos);
    EXPECT_NE(text.find("Cloud upload results: {\"recording\":false"), std::string::npos);
}

// The .invalid top-level domain is reserved and does not resolve, so this case fails at name
// lookup while the other fails at connecting.
INSTANTIATE_TEST_SUITE_P(Cases, UnreachableServer,
                         ::testing::Values(UnreachableCase{"server_down", ""},
                                           UnreachableCase{"unknown_host", "http://webdav.quillora.invalid/dav"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionCopy, WebdavOffOrWithoutUrlDoesNothing) {
    fakes::RecordingWebdavServer server;
    LogWatch log;
    // The disabled case carries a working URL, so a stray request would be recorded. "  /  " is
    // empty once spaces and slashes are trimmed, which counts as having no URL.
    for (const json& s : {json{{"webdav_enabled", false}, {"webdav_url", server.url()}},
                          json{{"webdav_enabled", true}, {"webdav_url", "  /  "}}, json::object()}) {
        foundation::_save_settings(s);
        EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), std::nullopt);
        EXPECT_EQ(upload_recap_to_cloud(recap_), std::nullopt);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(wav_));
    EXPECT_EQ(log.text(), "");
}

TEST_F(SessionCopy, SettingOfTheWrongTypeIsLoggedAndSendsNothing) {
    fakes::RecordingWebdavServer server;
    save_settings(server.url(), {{"webdav_base_dir", 42}});
    LogWatch log;

    // Uploading is switched on but cannot be done, so the answer is false and not nullopt, and the
    // error ends up in the log instead of reaching the caller.
    EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), false);
    EXPECT_EQ(upload_recap_to_cloud(recap_), false);
    EXPECT_NE(log.text().find("[ERROR] Cloud upload skipped: Setting webdav_base_dir is not text"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("[ERROR] Cloud recap upload skipped: Setting webdav_base_dir is not text"),
              std::string::npos);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(wav_));
}

TEST_F(SessionCopy, RedirectIntoAGetDeletesNothing) {
    fakes::RecordingWebdavServer server;
    // A 303 makes the client fetch /login with GET. A good answer to that GET does not mean the
    // recording was stored, so the WAV must survive.
    server.answer("PUT", "/Quillora/recordings", 303, "/login");
    save_settings(server.url());

    EXPECT_EQ(upload_session_to_cloud(wav_, std::nullopt, recap_, transcript_), false);
    EXPECT_TRUE(fs::exists(wav_));
}

TEST_F(SessionCopy, FailedDeletionIsLoggedAsSkipped) {
    fakes::RecordingWebdavServer server;
    save_settings(server.url());
    // A "WAV" that cannot be removed: a folder with content.
    fs::path stubborn = foundation::RECORDINGS_DIR / "stubborn.wav";
    write_file(stubborn / "inside", "x");
    // With a merged video the MP4 is what gets uploaded, and the folder posing as the WAV only
    // comes into play at deletion.
    write_file(mp4_, "mp4");
    LogWatch log;

    EXPECT_EQ(upload_session_to_cloud(stubborn, mp4_, recap_, transcript_), false);
    EXPECT_NE(log.text().find("[ERROR] Cloud upload skipped: "), std::string::npos) << log.text();
    // The transcript is the last file of a session, so finding it here shows that the uploads had
    // finished before the deletion failed. The result is false all the same.
    EXPECT_EQ(server.requests().back().target, "/Quillora/transcripts/transcript_" + TS + ".txt");
}

}  // namespace
}  // namespace quillora::recap
