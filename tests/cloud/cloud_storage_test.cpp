/*
 * Covers the WebDAV layer from the bottom up: settings become a normalised config, paths are
 * percent-encoded, and upload_file and upload_session turn both into MKCOL and PUT requests. The
 * upload tests share a fixture whose recording server keeps what arrives, so they can compare
 * exact request lines, headers, bodies and connection numbers. That record grows during a test, so
 * checks use the full list, a known index or the last entry.
 */
#include <gtest/gtest.h>

#include "engine/common/base64.h"
#include "engine/foundation/secrets.h"
#include "engine/recap/cloud_storage.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/fakes/webdav/recording_webdav_server.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quillora::testing::LogWatch;
using quillora::testing::read_file;
using quillora::testing::TempDir;
using quillora::testing::write_file;

// An expected value of nullopt means that webdav_config must return no config, which is how "off"
// is expressed.
struct ConfigCase {
    const char* name;
    json settings;
    std::optional<std::vector<std::string>> expected;  // url, user, password, base_dir
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class WebdavConfigFromSettings : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(WebdavConfigFromSettings, IsNormalised) {
    auto config = webdav_config(GetParam().settings);
    // Has to be an ASSERT, because expected is dereferenced below whenever a config exists.
    ASSERT_EQ(config.has_value(), GetParam().expected.has_value());
    if (config) {
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas.
        EXPECT_EQ((std::vector<std::string>{config->url, config->user, config->password, config->base_dir}),
                  *GetParam().expected);
    }
    // is_enabled must agree with webdav_config in every case, so a switched-on upload without a
    // usable URL counts as disabled.
    EXPECT_EQ(is_enabled(GetParam().settings), config.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebdavConfigFromSettings,
    ::testing::Values(
        ConfigCase{"null", nullptr, std::nullopt},
        ConfigCase{"empty", json::object(), std::nullopt},
        ConfigCase{"not_enabled", {{"webdav_url", "http://h"}}, std::nullopt},
        ConfigCase{"disabled", {{"webdav_enabled", false}, {"webdav_url", "http://h"}}, std::nullopt},
        ConfigCase{"empty_url", {{"webdav_enabled", true}, {"webdav_url", ""}}, std::nullopt},
        ConfigCase{"blank_url", {{"webdav_enabled", true}, {"webdav_url", "  \t "}}, std::nullopt},
        ConfigCase{"slashes_only_url", {{"webdav_enabled", true}, {"webdav_url", " /// "}}, std::nullopt},
        ConfigCase{"defaults",
                   {{"webdav_enabled", true}, {"webdav_url", " https://h/dav// "}},
                   std::vector<std::string>{"https://h/dav", "", "", "Quillora"}},
        ConfigCase{"values_trimmed_but_the_password",
                   {{"webdav_enabled", true}, {"webdav_url", "https://h"}, {"webdav_user", "  alice "},
                    {"webdav_pass", " p w "}, {"webdav_base_dir", " /Team/Calls/ "}},
                   std::vector<std::string>{"https://h", "alice", " p w ", "Team/Calls"}},
        ConfigCase{"blank_base_dir_is_the_root",
                   {{"webdav_enabled", true}, {"webdav_url", "https://h"}, {"webdav_base_dir", " // "}},
                   std::vector<std::string>{"https://h", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// webdav_pass may hold the output of _protect_secret or, as in the cases above, plain text. Both
// must come out as the usable password, since it goes into the Authorization header.
TEST(WebdavConfigSecrets, ProtectedPasswordIsTurnedBackIntoThePassword) {
    json settings = {{"webdav_enabled", true}, {"webdav_url", "https://h"},
                     {"webdav_pass", foundation::_protect_secret("s3cret")}};
    EXPECT_EQ(webdav_config(settings)->password, "s3cret");
}

// False leads to local media being deleted after an upload, and null or empty settings give false.
// The flag is read without regard to webdav_enabled.
TEST(KeepLocalMedia, ReadsItsOwnKeyOnly) {
    EXPECT_FALSE(keep_local_media(nullptr));
    EXPECT_FALSE(keep_local_media(json::object()));
    EXPECT_TRUE(keep_local_media({{"webdav_keep_local", true}}));
    EXPECT_FALSE(keep_local_media({{"webdav_enabled", true}, {"webdav_keep_local", false}}));
}

// The path is split at slashes and empty segments are dropped, so "//a//b/" becomes "a/b". Other
// reserved characters are encoded byte by byte, so the two UTF-8 bytes of an accented letter give
// %C3%A8. A "%" becomes "%25", which means that a path must be passed in unencoded or it is
// encoded twice. A bare "?" or "#" would end the path part of the URL.
TEST(QuotePath, EncodesEachSegment) {
    EXPECT_EQ(_quote_path("Quillora/recordings/call 1 \xC3\xA8.wav"), "Quillora/recordings/call%201%20%C3%A8.wav");
    EXPECT_EQ(_quote_path("//a//b/"), "a/b");
    EXPECT_EQ(_quote_path("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(_quote_path("50%/x?y#z+&"), "50%25/x%3Fy%23z%2B%26");
    EXPECT_EQ(_quote_path(""), "");
}

// upload_file against a server that records every request.
class UploadRequests : public ::testing::Test {
protected:
    // The default password contains a space, so it also exercises credentials that must not be
    // trimmed.
    json settings(const json& extra = json::object()) const {
        json s = {{"webdav_enabled", true}, {"webdav_url", server_.url()}, {"webdav_user", "u"},
                  {"webdav_pass", "p w"}};
        s.update(extra);
        return s;
    }
    // Writes the file on each call, so reusing a name overwrites it. The default content is not
    // empty because upload_file refuses an empty file.
    fs::path file(const std::string& name, const std::string& content = "RIFF-audio-bytes") const {
        write_file(local_ / name, content);
        return local_ / name;
    }
    // Targets are kept as they came over the wire, so expected values must be percent-encoded.
    std::vector<std::string> request_lines() const {
        std::vector<std::string> lines;
        for (const auto& r : server_.requests()) lines.push_back(r.method + " " + r.target);
        return lines;
    }

    fakes::RecordingWebdavServer server_;
    TempDir local_;
};

TEST_F(UploadRequests, MakesEachFolderLevelThenStreamsThePutWithItsLength) {
    LogWatch log;
    const std::string content(300000, 'a');
    EXPECT_TRUE(upload_file(file("call_1.wav", content), settings(), "/recordings/"));

    // MKCOL creates one level and needs the parent to exist, so the folders go from the base
    // downwards before the PUT. The slashes around "/recordings/" leave no empty level.
    EXPECT_EQ(request_lines(), (std::vector<std::string>{"MKCOL /Quillora", "MKCOL /Quillora/recordings",
                                                          "PUT /Quillora/recordings/call_1.wav"}));
    const auto put = server_.requests().back();
    EXPECT_EQ(put.body, content);
    EXPECT_EQ(put.headers.at("content-length"), std::to_string(content.size()));
    // An HTTP/1.1 body is framed either by a length or by chunked transfer coding, so the length
    // must be known before sending starts.
    EXPECT_EQ(put.headers.count("transfer-encoding"), 0u);
    const std::string basic = "Basic " + common::base64_encode("u:p w");
    for (const auto& r : server_.requests()) {
        // The folder requests carry the credentials as well, without waiting for a 401 first.
        EXPECT_EQ(r.headers.at("authorization"), basic) << r.method;
        EXPECT_EQ(r.connection, 1) << "one connection for the file";
    }
    EXPECT_NE(log.text().find("[INFO] WebDAV upload OK: Quillora/recordings/call_1.wav"), std::string::npos);
    EXPECT_EQ(log.text().find("p w"), std::string::npos);
}

struct LayoutCase {
    const char* name;
    json extra;
    std::string subdir;
    std::vector<std::string> requests;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class UploadLayout : public UploadRequests, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(UploadLayout, SendsTheseRequests) {
    json extra = GetParam().extra;
    // "__URL__" is 7 characters long, so substr(7) turns "__URL__/dav// " into "/dav// ", which is
    // put after the address that the server has only at run time.
    if (extra.contains("webdav_url"))  // the case names only what follows the server's address
        extra["webdav_url"] = server_.url() + extra["webdav_url"].get<std::string>().substr(7);
    EXPECT_TRUE(upload_file(file("call 1 \xC3\xA8.wav"), settings(extra), GetParam().subdir));
    EXPECT_EQ(request_lines(), GetParam().requests);
}

// Each segment of the base folder gets its own MKCOL, but the path inside the URL does not: /dav
// is taken as existing. An empty base starts at the subfolder, and an empty subfolder puts the
// file straight into the base.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadLayout,
    ::testing::Values(
        LayoutCase{"two_segment_base",
                   {{"webdav_base_dir", " /Team/Calls/ "}},
                   "recordings",
                   {"MKCOL /Team", "MKCOL /Team/Calls", "MKCOL /Team/Calls/recordings",
                    "PUT /Team/Calls/recordings/call%201%20%C3%A8.wav"}},
        LayoutCase{"empty_base", {{"webdav_base_dir", "  "}}, "recaps",
                   {"MKCOL /recaps", "PUT /recaps/call%201%20%C3%A8.wav"}},
        LayoutCase{"base_with_spaces_and_accents",
                   {{"webdav_base_dir", "Chiamate \xC3\xA8"}},
                   "",
                   {"MKCOL /Chiamate%20%C3%A8", "PUT /Chiamate%20%C3%A8/call%201%20%C3%A8.wav"}},
        LayoutCase{"url_path_and_trailing_slashes", {{"webdav_url", "__URL__/dav// "}}, "recordings",
                   {"MKCOL /dav/Quillora", "MKCOL /dav/Quillora/recordings",
                    "PUT /dav/Quillora/recordings/call%201%20%C3%A8.wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadRequests, LogShowsTheNameUnencoded) {
    LogWatch log;
    EXPECT_TRUE(upload_file(file("call 1 \xC3\xA8.wav"), settings(), "recordings"));
    EXPECT_NE(log.text().find("WebDAV upload OK: Quillora/recordings/call 1 \xC3\xA8.wav"), std::string::npos);
}

TEST_F(UploadRequests, CredentialsFollowTheUserName) {
    // A user name that is blank after trimming means no Authorization header, even with a password
    // set. A user name without a password still sends "u:".
    upload_file(file("a.txt"), settings({{"webdav_user", "  "}, {"webdav_pass", "secret"}}), "");
    upload_file(file("b.txt"), settings({{"webdav_user", " u "}, {"webdav_pass", ""}}), "");
    auto requests = server_.requests();
    // With no subfolder each upload sends one MKCOL and one PUT, so the PUTs are at indexes 1 and
    // 3. The ASSERT guards those lookups.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[3].headers.at("authorization"), "Basic " + common::base64_encode("u:"));
}

TEST_F(UploadRequests, RefusedFolderStillGetsThePut) {
    // 405 is the standard WebDAV answer to MKCOL on a folder that already exists, so a refusal
    // must not stop the upload; the PUT decides the result.
    server_.answer("MKCOL", "", 405);
    EXPECT_TRUE(upload_file(file("r.txt"), settings(), "recaps"));
    EXPECT_EQ(server_.requests().back().method, "PUT");
}

TEST_F(UploadRequests, PutAnswersOtherThan200_201_204Fail) {
    // 207 lies in the 2xx range and still fails, so success is a list of accepted codes and not a
    // range.
    for (int status : {200, 204, 207, 401, 500}) {
        server_.answer("PUT", "", status);
        // A new watch per status, so a line logged for an earlier one cannot satisfy the check.
        LogWatch log;
        bool ok = upload_file(file("r.txt"), settings(), "recaps");
        EXPECT_EQ(ok, status == 200 || status == 204) << status;
        if (!ok) {
            EXPECT_NE(log.text().find("[WARNING] WebDAV upload failed (HTTP " + std::to_string(status) +
                                      ") for Quillora/recaps/r.txt"),
                      std::string::npos)
                << log.text();
        }
    }
}

TEST_F(UploadRequests, RedirectKeepingThePutIsFollowed) {
    // 307 keeps the method and the body, so the file has to be sent again from its first byte to
    // the new target.
    server_.answer("PUT", "/Quillora", 307, "/moved/r.txt");
    EXPECT_TRUE(upload_file(file("r.txt", "text"), settings(), "recaps"));
    auto last = server_.requests().back();
    EXPECT_EQ(last.method + " " + last.target, "PUT /moved/r.txt");
    EXPECT_EQ(last.body, "text");
}

TEST_F(UploadRequests, RedirectToAnotherHostCarriesNoCredentials) {
    fakes::RecordingWebdavServer other;
    // Takes the port after the last colon of the second server's URL and puts localhost in front,
    // giving a host and port of its own.
    const std::string other_host = "http://localhost:" + other.url().substr(other.url().rfind(':') + 1);
    server_.answer("PUT", "/Quillora", 307, other_host + "/elsewhere/r.txt");
    upload_file(file("r.txt", "text"), settings(), "recaps");
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(other.requests().empty()) << "the redirect was not followed";
    for (const auto& r : other.requests()) {
        SCOPED_TRACE(r.method + " " + r.target);
        EXPECT_EQ(r.headers.count("authorization"), 0u);
        // Searches the value of every header, so the encoded credentials cannot slip through under
        // another name.
        for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(common::base64_encode("u:p w")), std::string::npos);
    }
    EXPECT_EQ(server_.requests().back().headers.at("authorization"), "Basic " + common::base64_encode("u:p w"));
}

TEST_F(UploadRequests, RedirectThatTurnsThePutIntoAGetIsAFailure) {
    server_.answer("PUT", "/Quillora", 303, "/elsewhere");
    LogWatch log;
    EXPECT_FALSE(upload_file(file("call_1.wav"), settings(), "recordings"));
    // The final GET is answered with 200, yet nothing was stored, so the status alone must not
    // decide success. The log text is matched without its closing bracket because more may follow
    // the code.
    EXPECT_EQ(request_lines().back(), "GET /elsewhere");
    EXPECT_NE(log.text().find("WebDAV upload failed (HTTP 200"), std::string::npos) << log.text();
}

// These four refusals happen before any network use and leave no log line, so the false result is
// the only sign the caller gets.
TEST_F(UploadRequests, NothingIsSentForAnEmptyOrMissingFileOrWhenOff) {
    LogWatch log;
    EXPECT_FALSE(upload_file(file("empty.txt", ""), settings(), "recaps"));
    EXPECT_FALSE(upload_file(local_ / "missing.txt", settings(), "recaps"));
    EXPECT_FALSE(upload_file(file("a.txt"), settings({{"webdav_enabled", false}}), "recaps"));
    EXPECT_FALSE(upload_file(file("a.txt"), settings({{"webdav_url", " / "}}), "recaps"));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(log.text(), "");
}

TEST_F(UploadRequests, OnlyHttpAndHttpsAreSpoken) {
    TempDir target;
    LogWatch log;
    EXPECT_FALSE(upload_file(file("call_1.wav"), settings({{"webdav_url", "file://" + target.path().string()}}),
                             "recordings"));
    // A client that also accepted file URLs could write the audio into this folder and report
    // success.
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_NE(log.text().find("[WARNING] WebDAV upload error for call_1.wav: "), std::string::npos) << log.text();
}

TEST_F(UploadRequests, SessionUploadsInOrderAndReportsEachFile) {
    // The empty transcript is reported as false without sending anything, so the request list ends
    // with the recap's PUT. The base folder is requested again for the recap because no folder
    // state is carried between files.
    auto results = upload_session(settings(), file("call_1.wav"), file("recap_1.txt"), file("transcript_1.txt", ""));
    EXPECT_EQ(results.dump(), R"({"recording":true,"recap":true,"transcript":false})");
    EXPECT_EQ(request_lines(),
              (std::vector<std::string>{"MKCOL /Quillora", "MKCOL /Quillora/recordings",
                                        "PUT /Quillora/recordings/call_1.wav", "MKCOL /Quillora",
                                        "MKCOL /Quillora/recaps", "PUT /Quillora/recaps/recap_1.txt"}));
    std::vector<int> connections;
    for (const auto& r : server_.requests()) connections.push_back(r.connection);
    EXPECT_EQ(connections, (std::vector<int>{1, 1, 1, 2, 2, 2}));  // a connection of its own per file
    // A file that was not passed has no key at all, unlike a failed one, which is false. With
    // uploading off the result is an empty object.
    EXPECT_EQ(upload_session(settings(), std::nullopt, file("recap_1.txt")).dump(), R"({"recap":true})");
    EXPECT_EQ(upload_session(json::object(), file("call_1.wav")).dump(), "{}");
}

}  // namespace
}  // namespace quillora::recap
