// The settings page's operations against the real settings file, the fake OpenAI service and real
// WebDAV servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller/controller.h"
#include "engine/common/base64.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/ui_strings.h"
#include "engine/recap/openai_client.h"
#include "engine/recap/openai_key.h"
#include "tests/cloud/rclone_webdav.h"
#include "tests/controller/fake_session_services.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/fakes/webdav/recording_webdav_server.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace quillora::controller {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::FakeWorld;
using testing::ScopedEnv;

// Drives the settings page's calls on a controller and checks what each one leaves behind: the
// view the page gets, the settings in memory, the JSON file on disk, or the requests a fake or
// real server received. The fixture joins fake session services to the real OpenAI client factory,
// so key tests go over HTTP to whatever base URL the environment names. The tests take the default
// settings as their starting point, such as language "it" and cloud folder "Quillora". Within one
// test the saves build on each other, so the order of the steps matters.
class SettingsOps : public ::testing::Test {
protected:
    // Declaration order is construction order: the services come from the world and the controller
    // from the services, so these three members cannot be reordered.
    FakeWorld world;
    SessionServices services = real_client(world.services());
    Controller c{services};

    // Works on its own copy of the services and swaps only the client factory; the rest still
    // comes from the fake world. The client is built when the factory is called, not when the
    // fixture is set up.
    static SessionServices real_client(SessionServices s) {
        s.make_client = [] { return recap::openai_client(); };
        return s;
    }
    // Reads and parses the file anew on each call, so a test sees what reached the disk rather
    // than what memory holds. Malformed JSON throws and fails the test.
    static ordered_json stored_file() {
        return ordered_json::parse(common::read_text_file(foundation::SETTINGS_FILE.string()));
    }
};

TEST_F(SettingsOps, ViewOfDefaults) {
    ScopedEnv key("OPENAI_API_KEY", nullptr);
    const ordered_json expected = {
        {"language", "it"},
        {"model", "gpt-5.6-sol"},
        {"models", {"gpt-5.6-sol", "gpt-5.6-luna", "gpt-5.6-terra", "gpt-5.5", "gpt-5.4", "gpt-5.1", "gpt-5",
                    "gpt-4o", "gpt-4o-mini"}},
        {"key_set", false},
        {"key_hint", ""},
        {"cloud", {{"enabled", false}, {"keep_local", false}, {"url", ""}, {"user", ""}, {"pass_set", false},
                   {"dir", "Quillora"}}},
        {"ffmpeg", "/usr/bin/ffmpeg"},
        {"light_video", true},
        {"extension_dir", (foundation::APP_DIR / "chrome-extension").string()},
        {"version", foundation::APP_VERSION},
        {"data_dir", foundation::USER_DATA_DIR.string()},
    };
    // Comparing the dumped text also fixes the order of the fields, since ordered_json keeps
    // insertion order: moving a field in the view fails here even with equal values.
    EXPECT_EQ(c.settings().dump(), expected.dump());
}

TEST_F(SettingsOps, KeyHint) {
    // The hint is an ellipsis and the last four characters of the trimmed key, given only from
    // nine characters up: eight give none, while " 123456789 " trims to nine and ends in 6789. The
    // last case has 3 + 6 = 9 characters, and its four are whole characters, not bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"   ", ""}, {"12345678", ""}, {" 123456789 ", "\u20266789"}, {"sk-proj-abcdWXYZ", "\u2026WXYZ"},
        {"sk-éééééé", "\u2026éééé"}};
    for (const auto& [key, hint] : cases) {
        SCOPED_TRACE(key);
        ScopedEnv env("OPENAI_API_KEY", key.c_str());
        const SettingsView v = c.settings();
        // Being set and having a hint are separate: "12345678" counts as a key although its hint
        // is empty.
        EXPECT_EQ(v["key_set"], !common::trim(key).empty());
        EXPECT_EQ(v["key_hint"], hint);
    }
}

TEST_F(SettingsOps, SaveSettings) {
    struct Case {
        const char* name;
        ordered_json update;
        std::string language, model;
    };
    // The rows run in order on one controller, and each expectation includes what earlier rows
    // left. "fr" is ignored, so the language stays "en" from the first row, while "gpt-5" in the
    // same request is applied and then stays through the last three rows.
    const std::vector<Case> cases = {
        {"both accepted", {{"language", "en"}, {"model", "gpt-4o"}}, "en", "gpt-4o"},
        {"unknown language", {{"language", "fr"}, {"model", "gpt-5"}}, "en", "gpt-5"},
        {"upper-case language", {{"language", "IT"}}, "en", "gpt-5"},
        {"model in another case", {{"model", "GPT-4O"}}, "en", "gpt-5"},
        {"nothing", ordered_json::object(), "en", "gpt-5"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A value outside the known ones is skipped without an error, so even the rows that change
        // nothing answer ok.
        EXPECT_EQ(c.save_settings(k.update), op_ok());
        EXPECT_EQ(c.settings()["language"], k.language);
        EXPECT_EQ(stored_file()["gpt_model"], k.model);
    }

    // Flags are taken by truthiness (1 is true, an empty string false), texts are trimmed, and a
    // folder that is blank after trimming becomes the default "Quillora".
    EXPECT_EQ(c.save_settings({{"cloud", {{"enabled", 1}, {"keep_local", ""}, {"url", " http://dav/ "},
                                          {"user", " me "}, {"password", " secret "}, {"dir", "  "}}}}),
              op_ok());
    EXPECT_EQ(c.settings()["cloud"].dump(), ordered_json({{"enabled", true}, {"keep_local", false},
                                                          {"url", "http://dav/"}, {"user", "me"},
                                                          {"pass_set", true}, {"dir", "Quillora"}})
                                                .dump());
    // Protected once on disk, plain in memory, never in the clear in the file.
    const std::string on_disk = stored_file()["webdav_pass"];
    EXPECT_EQ(common::read_text_file(foundation::SETTINGS_FILE.string()).find("secret"), std::string::npos);
    EXPECT_EQ(foundation::_unprotect_secret(on_disk), "secret");
    // Loading goes back to the file and must undo the protection; the next check reads the value
    // already in memory. Both have to give the plain password.
    EXPECT_EQ(foundation::_load_settings()["webdav_pass"], "secret");
    EXPECT_EQ(foundation::setting("webdav_pass"), "secret");

    // A cloud value that is not an object is passed over as if it were absent, so the stored
    // address survives.
    for (const ordered_json& cloud : {ordered_json(nullptr), ordered_json::array({1}), ordered_json("x")}) {
        EXPECT_EQ(c.save_settings({{"cloud", cloud}}), op_ok());
        EXPECT_EQ(c.settings()["cloud"]["url"], "http://dav/") << cloud.dump();
    }
    // An empty object is still a cloud update: each missing field falls back to its default,
    // except the password.
    EXPECT_EQ(c.save_settings({{"cloud", ordered_json::object()}}), op_ok());
    EXPECT_EQ(c.settings()["cloud"].dump(), ordered_json({{"enabled", false}, {"keep_local", false}, {"url", ""},
                                                          {"user", ""}, {"pass_set", true}, {"dir", "Quillora"}})
                                                .dump())
        << "no new password leaves the stored one";
    // A password that is present but blank clears the stored one, unlike a missing password, which
    // keeps it.
    EXPECT_EQ(c.save_settings({{"cloud", {{"password", "   "}}}}), op_ok());
    EXPECT_EQ(c.settings()["cloud"]["pass_set"], false);
}

TEST_F(SettingsOps, SaveSettingsChecksTheWholeRequestFirst) {
    // The request itself must be an object; unlike a cloud value of the wrong type, this throws.
    EXPECT_THROW(c.save_settings(ordered_json::array()), std::invalid_argument);
    EXPECT_THROW(c.save_settings("en"), std::invalid_argument);
    for (const char* field : {"url", "user", "password", "dir"}) {
        SCOPED_TRACE(field);
        // Each request pairs one wrongly typed field with a valid language. Had the language been
        // applied before the cloud fields were checked, it would now read "en".
        ordered_json cloud = {{"url", "http://x"}};
        cloud[field] = 5;
        EXPECT_THROW(c.save_settings({{"language", "en"}, {"cloud", cloud}}), std::invalid_argument);
        EXPECT_EQ(foundation::setting("language"), "it") << "nothing applied";
        EXPECT_FALSE(foundation::setting("webdav_url").is_string());
    }
}

// A 2 MB address made settings.json too large to be read back, so every setting returned to its
// default at the next start.
TEST_F(SettingsOps, SaveSettingsRefusesTextsTooLongForTheSettingsFile) {
    // Gives memory and file known contents, so that any change made by a refused save shows up
    // below.
    ASSERT_EQ(c.save_settings({{"cloud", {{"url", "http://dav/"}, {"user", "me"}}}}), op_ok());
    const std::string before = common::read_text_file(foundation::SETTINGS_FILE.string());
    // Repeats a whole string because "é" takes two bytes in UTF-8, which the fill constructor of
    // std::string, working on a single char, cannot repeat.
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string longest = repeated("\u00e9", 2048);  // characters, not bytes, are counted
    for (const char* field : {"url", "user", "password", "dir"}) {
        SCOPED_TRACE(field);
        // One text far over the limit and two just over it: 2049 one-byte characters, and 2048
        // two-byte ones plus "y", which is 2049 characters in 4097 bytes.
        for (const std::string& text : {repeated("u", 2 * 1024 * 1024), repeated("x", 2049), longest + "y"}) {
            ordered_json cloud = {{"url", "http://other/"}};
            cloud[field] = text;
            const OpResult refused = c.save_settings({{"language", "en"}, {"cloud", cloud}});
            EXPECT_EQ(refused, op_error("Un campo della copia WebDAV è troppo lungo (al massimo 2048 caratteri): "
                                        "le impostazioni non sono state salvate."));
            EXPECT_EQ(foundation::setting("language"), "it") << "nothing changed";
            EXPECT_EQ(foundation::setting("webdav_url"), "http://dav/");
            EXPECT_EQ(common::read_text_file(foundation::SETTINGS_FILE.string()), before);
        }
    }
    // Every field at its longest, non-ASCII escaped in the file: read back whole at the next start.
    EXPECT_EQ(c.save_settings({{"cloud", {{"url", longest}, {"user", longest}, {"password", longest}, {"dir", longest}}}}),
              op_ok());
    EXPECT_EQ(foundation::_load_settings().dump(), foundation::settings_snapshot().dump());
}

// On a full disk a refused save is refused whole: neither the settings in memory nor the file take
// it, and the next save that reaches the disk does not write it either.
TEST_F(SettingsOps, ASaveThatDoesNotReachTheDiskChangesNothing) {
    // Puts a 64 KiB file system over the data directory, small enough to fill. It has to be in
    // place before the first save, so that settings.json is created on it.
    testing::PrivateTmpfs disk(foundation::USER_DATA_DIR, 64 << 10);
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    ASSERT_EQ(c.save_settings({{"model", "gpt-5.6-sol"}}), op_ok());
    const ordered_json memory = foundation::settings_snapshot();
    const std::string file = common::read_text_file(foundation::SETTINGS_FILE.string());
    const fs::path filler = foundation::USER_DATA_DIR / "filler";
    // Takes up all the space still available. The stream is a temporary, so it is flushed and
    // closed at the end of this statement, before the save is tried.
    std::ofstream(filler, std::ios::binary) << std::string(fs::space(foundation::USER_DATA_DIR).available, 'f');

    const OpResult answer = c.save_settings(
        {{"language", "en"}, {"cloud", {{"enabled", true}, {"url", "https://dav.example/"}, {"user", "anna"}}}});
    EXPECT_EQ(answer["ok"], false);
    // rfind from position 0 tests for a prefix: the answer must open with the settings-save
    // message, and whatever follows it is left open.
    EXPECT_EQ(answer["error"].get<std::string>().rfind(foundation::S("err_settings_save"), 0), 0u) << answer.dump();
    EXPECT_EQ(foundation::settings_snapshot().dump(), memory.dump());
    EXPECT_EQ(common::read_text_file(foundation::SETTINGS_FILE.string()), file);

    fs::remove(filler);
    // This save touches only the model, but it writes the settings held in memory. Had the refused
    // language or address lingered there, it would reach the file now.
    ASSERT_EQ(c.save_settings({{"model", "gpt-5.6-sol"}}), op_ok());
    const ordered_json stored = stored_file();
    EXPECT_EQ(stored["language"], "it");
    EXPECT_FALSE(stored.contains("webdav_url")) << stored.dump();
    EXPECT_EQ(c.settings()["cloud"]["url"], "");
}

TEST_F(SettingsOps, SaveApiKey) {
    ScopedEnv env("OPENAI_API_KEY", nullptr);
    EXPECT_FALSE(c.snapshot()["has_key"]);
    const std::string invalid = "La chiave non sembra valida — deve iniziare con  sk-";
    // An upper-case prefix, an empty key and no key at all share one message; the prefix check is
    // case-sensitive.
    for (const std::optional<std::string>& key : {std::optional<std::string>("SK-abc"), std::optional<std::string>(""),
                                                 std::optional<std::string>(std::nullopt)}) {
        EXPECT_EQ(c.save_api_key(key), op_error(invalid));
    }
    EXPECT_FALSE(fs::exists(foundation::USER_DATA_DIR / ".env"));

    EXPECT_EQ(c.save_api_key("  sk-proj-123456789  "), op_ok());
    EXPECT_TRUE(c.snapshot()["has_key"]);
    EXPECT_EQ(c.settings()["key_hint"], "\u20266789");
    EXPECT_EQ(c.save_api_key("sk-"), op_ok()) << "the prefix alone is accepted";
    EXPECT_EQ(recap::current_openai_api_key(), "sk-");

    // A pasted blob: refused before anything is stored.
    for (const std::string& key : {"sk-" + std::string(140000, 'k'), "sk-" + std::string(510, 'k')}) {
        // The second key is 3 + 510 = 513 characters, one over the limit. Both refusals must leave
        // the key saved just before in use.
        EXPECT_EQ(c.save_api_key(key),
                  op_error("La chiave è troppo lunga: una chiave OpenAI ha al massimo 512 caratteri."));
        EXPECT_EQ(recap::current_openai_api_key(), "sk-");
    }
    // 3 + 509 = 512 characters, exactly the limit. The spaces added around it in the call do not
    // count, because the key is trimmed before it is measured.
    const std::string longest = "sk-" + std::string(509, 'k');
    EXPECT_EQ(c.save_api_key(" " + longest + " "), op_ok()) << "512 characters are a key";

    fs::remove(foundation::USER_DATA_DIR / ".env");
    // A directory that is not empty can be neither opened for writing nor replaced by renaming a
    // file over it, so the save must fail. The file had to be removed first to free the name.
    fs::create_directories(foundation::USER_DATA_DIR / ".env" / "blocked");
    const OpResult failed = c.save_api_key("sk-other");
    EXPECT_EQ(failed["error"].get<std::string>().rfind("Impossibile salvare il file .env: ", 0), 0u);
    // The system's reason, given apart, is how the text ends.
    const std::string detail = failed.value("detail", "");
    EXPECT_FALSE(detail.empty());
    EXPECT_TRUE(failed["error"].get<std::string>().ends_with(": " + detail)) << failed.dump();
    // The failed write must not switch the key in use: the last one saved stays current.
    EXPECT_EQ(recap::current_openai_api_key(), longest);
}

TEST_F(SettingsOps, TestApiKey) {
    fakes::FakeOpenAIServer service("sk-good-key-1234");
    ScopedEnv base("OPENAI_BASE_URL", service.base_url().c_str());
    ScopedEnv env("OPENAI_API_KEY", nullptr);

    EXPECT_EQ(c.test_api_key(""), op_error("Chiave OpenAI non configurata: inseriscila in Impostazioni."));
    // With no key to try, the answer is given locally and nothing is sent.
    EXPECT_EQ(service.requests(), 0);
    EXPECT_EQ(c.test_api_key(" sk-good-key-1234 "), op_ok());
    {
        ScopedEnv current("OPENAI_API_KEY", "sk-good-key-1234");
        EXPECT_EQ(c.test_api_key(std::nullopt), op_ok()) << "the current key is tried";
    }
    const OpResult refused = c.test_api_key("wrong-key");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status"], 401) << "the page words the refusal by its status";
    EXPECT_NE(refused["error"].get<std::string>().find("401"), std::string::npos) << refused.dump();
    EXPECT_EQ(refused["error"].get<std::string>().find("wrong-key"), std::string::npos) << "the key is never shown";

    // The next models request gets no answer. Status 0 marks that no HTTP status arrived, and the
    // count taken beforehand shows that exactly one request was made.
    service.queue_models(fakes::FakeAnswer::hang());
    const int before = service.requests();
    const OpResult hung = c.test_api_key("sk-good-key-1234");
    EXPECT_EQ(hung["ok"], false);
    EXPECT_EQ(hung["status"], 0) << "no answer came";
    EXPECT_EQ(service.requests(), before + 1) << "no retries";
}

TEST_F(SettingsOps, TestCloudAgainstRclone) {
    testing::RcloneWebdav dav;
    EXPECT_EQ(c.test_cloud({{"url", dav.url()}, {"user", "u"}, {"password", "p"}, {"dir", " tests "}}),
              (OpResult{{"ok", true}}));
    ASSERT_TRUE(fs::is_directory(dav.root() / "tests" / "_test"));
    // A passed test leaves its probe file on the server, so the first entry of the folder is that
    // file. The folder's name also shows that " tests " was trimmed.
    const auto probe = fs::directory_iterator(dav.root() / "tests" / "_test")->path();
    EXPECT_EQ(common::read_text_file(probe.string()), "Quillora WebDAV test");
    EXPECT_TRUE(probe.filename().string().starts_with("quillora_test_"));

    EXPECT_EQ(c.test_cloud({{"url", dav.url()}, {"user", "u"}, {"password", "wrong"}}),
              (OpResult{{"ok", false}, {"check", "login"}, {"detail", "HTTP 401"}}));
    // Switched off in the settings and a blank password: the stored one is sent to its own server.
    ASSERT_EQ(c.save_settings({{"cloud", {{"enabled", false}, {"url", dav.url() + "/"}, {"user", "u"},
                                          {"password", "p"}}}}),
              op_ok());
    // The saved address ends in a slash and this one does not; they still count as the same
    // server, otherwise the stored password would not be used and the login would fail.
    EXPECT_EQ(c.test_cloud({{"url", dav.url()}, {"user", "u"}, {"password", ""}}), (OpResult{{"ok", true}}));
    EXPECT_EQ(c.test_cloud({{"url", ""}}), (OpResult{{"ok", false}, {"check", "address"}}));
    // A request that is not an object is answered with an error here, where save_settings throws.
    EXPECT_EQ(c.test_cloud("x")["ok"], false);
    EXPECT_TRUE(c.test_cloud("x").contains("error"));
}

// A failed test names no text of its own but what the user should check, with the answer's status or
// the transport's reason as detail; the password never shows in it.
TEST_F(SettingsOps, FailedCloudTestSaysWhatToCheck) {
    fakes::RecordingWebdavServer server;
    struct Case {
        int status;
        const char* check;  // "" for none
    };
    for (const Case& k : {Case{401, "login"}, Case{403, "login"}, Case{404, "folder"}, Case{405, "folder"},
                          Case{409, "folder"}, Case{507, ""}}) {
        SCOPED_TRACE(k.status);
        // Makes the upload fail with the chosen status. Login covers 401 and 403, folder covers
        // 404, 405 and 409, and 507 points to nothing the user could check.
        server.answer("PUT", "", k.status);
        OpResult expected{{"ok", false}};
        // The whole result is compared, so for 507 the check field must be missing altogether, not
        // empty.
        if (*k.check) expected["check"] = k.check;
        expected["detail"] = "HTTP " + std::to_string(k.status);
        EXPECT_EQ(c.test_cloud({{"url", server.url()}, {"user", "u"}, {"password", "p"}}), expected);
    }
    // Nothing listens there: the address is what to check, and the transport says why.
    const OpResult unreachable = c.test_cloud({{"url", "http://127.0.0.1:9/dav"}, {"user", "u"}, {"password", "s3cret"}});
    EXPECT_EQ(unreachable["ok"], false);
    EXPECT_EQ(unreachable["check"], "address");
    EXPECT_FALSE(unreachable.contains("error")) << unreachable.dump();
    EXPECT_FALSE(unreachable.value("detail", "").empty()) << unreachable.dump();
    EXPECT_EQ(unreachable.dump().find("s3cret"), std::string::npos);
}

TEST_F(SettingsOps, StoredPasswordNeverGoesToAnotherServerOrUser) {
    fakes::RecordingWebdavServer stored_server, foreign;
    ASSERT_EQ(c.save_settings({{"cloud", {{"url", stored_server.url()}, {"user", "me"}, {"password", "s3cret"}}}}),
              op_ok());
    // The header HTTP Basic authentication yields for the stored pair: base64 of user, colon and
    // password. Seeing it in a request means the stored password was sent.
    const std::string stored_auth = "Basic " + common::base64_encode("me:s3cret");

    // None of these three requests brings a password. The first changes the server, the second the
    // user, and the third matches both stored values; its folder "d" makes its requests
    // recognizable in the log.
    EXPECT_EQ(c.test_cloud({{"url", foreign.url()}, {"user", "me"}}), (OpResult{{"ok", true}}));
    EXPECT_EQ(c.test_cloud({{"url", stored_server.url()}, {"user", "other"}}), (OpResult{{"ok", true}}));
    EXPECT_EQ(c.test_cloud({{"url", stored_server.url()}, {"user", "me"}, {"dir", "d"}}), (OpResult{{"ok", true}}));

    for (const auto& r : foreign.requests()) {
        EXPECT_NE(r.headers.at("authorization"), stored_auth) << r.method;
    }
    const auto sent = stored_server.requests();
    ASSERT_FALSE(sent.empty());
    // Only the third test (stored server and user, folder "d") carries the stored password.
    for (const auto& r : sent) {
        // Compares two truths, so it fails both ways: when the stored password goes out with the
        // other user's test, and when it is missing from the matching one.
        EXPECT_EQ(r.headers.at("authorization") == stored_auth, r.target.starts_with("/d")) << r.method << r.target;
    }
    EXPECT_EQ(sent.back().target.rfind("/d/_test/quillora_test_", 0), 0u) << sent.back().target;
}

}  // namespace
}  // namespace quillora::controller
