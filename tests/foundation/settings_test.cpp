/*
 * Checks the settings map that the process shares and the JSON file behind it. A load lays the
 * stored keys over five defaults and opens the protected secrets; a change edits the map through a
 * callback and saves the file, with the secrets protected again. Files that cannot be used give
 * the defaults and are moved aside at the next save. The fixture clears the folder and loads again
 * before a case, because map and file paths are globals that outlive it.
 */
#include "engine/foundation/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/common/base64.h"
#include "engine/common/partial_file.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"
#include "tests/support/temp_dir.h"

namespace quillora::foundation {
namespace {

namespace fs = std::filesystem;

// Compared with dump() as text, so the order of the keys counts as well as their values.
constexpr const char* DEFAULTS_JSON =
    R"({"language":"it","gpt_model":"gpt-5.6-sol","hf_token":"","diarization_enabled":false,"mic_delay_ms":0})";

// Each case starts with no settings file beside the per-user folder's other files and a fresh map.
class SettingsFile : public ::testing::Test {
protected:
    // The files must go before the load: with none there, the load puts the shared map back to the
    // defaults and drops what an earlier case left in it.
    void SetUp() override {
        fs::create_directories(USER_DATA_DIR);
        remove_settings_files();
        load_shared_settings();
    }
    void TearDown() override { remove_settings_files(); }

    static void remove_settings_files() {
        for (const auto& entry : fs::directory_iterator(USER_DATA_DIR)) {
            const std::string name = entry.path().filename().string();
            // The prefix also covers the set-aside files, whose names begin with
            // "settings.json.bad-". Everything else in the folder stays.
            if (name.rfind("settings.json", 0) == 0 || common::is_partial_file_name(name))
                fs::remove_all(entry.path());
        }
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk when the
    // next line reads it. Binary mode keeps the bytes exact.
    static void write_file(const std::string& text) { std::ofstream(SETTINGS_FILE, std::ios::binary) << text; }
    static std::string file_text() { return common::read_text_file(SETTINGS_FILE.string()); }
    static std::vector<std::string> names_in_folder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(USER_DATA_DIR)) names.push_back(entry.path().filename());
        return names;
    }
};

TEST_F(SettingsFile, WithoutAFileTheMapHoldsExactlyTheFiveDefaultsAndNothingIsWritten) {
    EXPECT_EQ(_load_settings().dump(), DEFAULTS_JSON);
    EXPECT_EQ(settings_snapshot().dump(), DEFAULTS_JSON);
    EXPECT_EQ(setting("mic_name", "fallback"), "fallback");
    EXPECT_FALSE(fs::exists(SETTINGS_FILE));
}

TEST_F(SettingsFile, StoredKeysOverrideDefaultsAndUnknownKeysAreWrittenBackAfterThem) {
    // The unknown key stands first here but comes after the five defaults in the saved file,
    // because stored values are laid over a map that already holds the defaults. A key added later
    // goes last.
    write_file(R"({"zz_unknown": {"a": [1, 2.5]}, "language": "en", "mic_delay_ms": "120"})");
    load_shared_settings();
    EXPECT_EQ(setting("language"), "en");
    EXPECT_EQ(setting("mic_delay_ms"), "120");  // taken as stored, with no type check
    change_settings([](Settings& s) { s["video_enabled"] = true; });
    EXPECT_EQ(file_text(),
              "{\n"
              "  \"language\": \"en\",\n"
              "  \"gpt_model\": \"gpt-5.6-sol\",\n"
              "  \"hf_token\": \"\",\n"
              "  \"diarization_enabled\": false,\n"
              "  \"mic_delay_ms\": \"120\",\n"
              "  \"zz_unknown\": {\n"
              "    \"a\": [\n"
              "      1,\n"
              "      2.5\n"
              "    ]\n"
              "  },\n"
              "  \"video_enabled\": true\n"
              "}");
}

TEST_F(SettingsFile, FileThatHoldsNoJsonObjectGivesTheDefaults) {
    // The texts are JSON of another type, an object cut short, nothing at all, and bytes that are
    // not UTF-8. The load treats them alike and does not throw.
    for (const char* text : {"[1, 2]", "{\"language\": \"en\"", "", "\"en\"", "null", "\xFF\xFE{}"}) {
        write_file(text);
        EXPECT_EQ(_load_settings().dump(), DEFAULTS_JSON) << text;
    }
}

TEST_F(SettingsFile, UnusableFileIsSetAsideBeforeTheNextSaveReplacesIt) {
    // The object is never closed, so the load falls back to the defaults while the file stays
    // where it is until the save below.
    write_file("{\"language\": \"en\",");
    load_shared_settings();
    change_settings([](Settings& s) { s["language"] = "en"; });
    EXPECT_EQ(Settings::parse(file_text())["language"], "en");
    int aside = 0;
    for (const auto& name : names_in_folder()) {
        if (name.rfind("settings.json.bad-", 0) != 0) continue;
        ++aside;
        // The user's text must survive byte for byte, so that a slip made by hand can still be put
        // right.
        EXPECT_EQ(common::read_text_file((USER_DATA_DIR / name).string()), "{\"language\": \"en\",");
    }
    EXPECT_EQ(aside, 1);
}

// Whatever stands at the settings file's place and is no small regular file is neither waited on nor
// read whole: the defaults are used and the next save sets it aside.
TEST_F(SettingsFile, NoRegularFileOrAnOversizedOneCountsAsUnusable) {
    // Opening a FIFO without a writer would block, and /dev/zero never ends. The padded object is
    // valid JSON, but 18 characters plus 1048577 spaces exceed 1 MiB. The last file is one brace
    // that resize_file stretches to 300 MiB; the comma expression writes it first and then yields
    // its path.
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(SETTINGS_FILE.c_str(), 0600), 0); }},
        {"a link to an endless device", [] { fs::create_symlink("/dev/zero", SETTINGS_FILE); }},
        {"a valid object padded past the size limit",
         [] { write_file(R"({"language": "en"})" + std::string((1 << 20) + 1, ' ')); }},
        {"hundreds of megabytes", [] { fs::resize_file((write_file("{"), SETTINGS_FILE), 300u << 20); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also removes the file set aside in the previous round, so the count of 1 below holds for
        // each case by itself.
        remove_settings_files();
        c.make();
        load_shared_settings();
        EXPECT_EQ(settings_snapshot().dump(), DEFAULTS_JSON);

        change_settings([](Settings& s) { s["language"] = "en"; });
        // symlink_status does not follow links, so a link still standing at this place would fail
        // here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(SETTINGS_FILE)));
        EXPECT_EQ(Settings::parse(file_text())["language"], "en");
        const auto names = names_in_folder();
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind("settings.json.bad-", 0) == 0; }),
                  1);
    }
}

TEST_F(SettingsFile, NonAsciiTextIsStoredAsEscapesAndReadBackUnchanged) {
    const std::string user = "Jos\xC3\xA9 \xF0\x9F\x98\x80";
    change_settings([&](Settings& s) { s["webdav_user"] = user; });
    const std::string text = file_text();
    // The accented letter fits one escape. The emoji, U+1F600, lies above U+FFFF and takes a
    // surrogate pair: d83d for the high half and de00 for the low half.
    EXPECT_NE(text.find(R"("webdav_user": "Jos\u00e9 \ud83d\ude00")"), std::string::npos) << text;
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and pass the
    // test.
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    EXPECT_EQ(_load_settings()["webdav_user"], user);
}

TEST_F(SettingsFile, AnEditMayReadTheMapWithoutDeadlocking) {
    // setting() runs while the change is under way, so the two must not wait on one plain lock. No
    // value is stored yet, so the fallback 1 makes the result 2.
    change_settings([](Settings& s) { s["monitor"] = setting("monitor", 1).get<int>() + 1; });
    EXPECT_EQ(setting("monitor"), 2);
}

TEST_F(SettingsFile, SaveIsAtomicPrivateAndLeavesNoTemporaryFile) {
    change_settings([](Settings& s) { s["monitor"] = 2; });
    struct stat st {};
    ASSERT_EQ(::stat(SETTINGS_FILE.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A save must not leave behind a file with the name of a partial one.
    for (const auto& name : names_in_folder()) EXPECT_FALSE(common::is_partial_file_name(name)) << name;
}

TEST_F(SettingsFile, SecretsAreProtectedOnDiskAndPlainInMemory) {
    change_settings([](Settings& s) {
        s["webdav_pass"] = "p@ss-w\xC3\xB6rd";
        s["hf_token"] = "hf_AbCdEf";
    });
    // Saving protects what goes to the file and leaves the map plain, so readers of the map never
    // have to unprotect anything.
    EXPECT_EQ(setting("webdav_pass"), "p@ss-w\xC3\xB6rd");
    const std::string text = file_text();
    EXPECT_EQ(text.find("p@ss"), std::string::npos);
    EXPECT_EQ(text.find("hf_AbCdEf"), std::string::npos);
    const auto stored = Settings::parse(text);
    EXPECT_TRUE(common::base64_decode_strict(stored["webdav_pass"].get<std::string>()));
    const auto loaded = _load_settings();
    EXPECT_EQ(loaded["webdav_pass"], "p@ss-w\xC3\xB6rd");
    EXPECT_EQ(loaded["hf_token"], "hf_AbCdEf");

    change_settings([](Settings& s) { s["hf_token"] = ""; });
    // An empty secret stays an empty string in the file, so "not set" can still be told from a
    // protected value.
    EXPECT_EQ(Settings::parse(file_text())["hf_token"], "");
}

TEST_F(SettingsFile, HandTypedSecretIsUsedAsTypedAndStoredProtectedByTheNextSave) {
    // The number checks that a secret key whose value is no string passes through load and save
    // untouched.
    write_file(R"({"webdav_pass": "typed-by-hand", "hf_token": 42})");
    load_shared_settings();
    EXPECT_EQ(setting("webdav_pass"), "typed-by-hand");
    EXPECT_EQ(setting("hf_token"), 42);
    // An edit that changes nothing still saves, and that save is what replaces the typed password
    // by its protected form.
    change_settings([](Settings&) {});
    const auto stored = Settings::parse(file_text());
    EXPECT_NE(stored["webdav_pass"], "typed-by-hand");
    EXPECT_EQ(_unprotect_secret(stored["webdav_pass"].get<std::string>()), "typed-by-hand");
    EXPECT_EQ(stored["hf_token"], 42);
}

TEST_F(SettingsFile, SecretProtectedByAnotherUserIsTakenAsStored) {
    std::string foreign;
    {
        testing::TempDir other_config;
        testing::ScopedEnv other_user("XDG_CONFIG_HOME", other_config.path().c_str());
        foreign = _protect_secret("their password");
    }
    // The value can be pasted between the quotes as it is, since base64 has no character that JSON
    // must escape.
    write_file(R"({"webdav_pass": ")" + foreign + "\"}");
    EXPECT_EQ(_load_settings()["webdav_pass"], foreign);
}

// A change whose save fails is dropped whole: the map stays as the file has it, and no later save
// writes it (nor fails on it).
TEST_F(SettingsFile, FailedSaveIsSilentAndLeavesTheMapAsItWas) {
    change_settings([](Settings& s) { s["monitor"] = 1; });
    const std::string before = file_text();
    // A value that is not UTF-8 cannot be written as JSON: the file stays as it was.
    change_settings([](Settings& s) { s["mic_name"] = "\xFF broken"; });
    EXPECT_EQ(file_text(), before);
    // The key is not among the defaults and the edit was dropped, so without a fallback the answer
    // is null.
    EXPECT_EQ(setting("mic_name"), nullptr);
    // nullopt stands for a save that worked, as the check on the next line shows. The broken name
    // would have made this save fail too, had it stayed in the map.
    EXPECT_EQ(change_settings_reporting([](Settings& s) { s["monitor"] = 2; }), std::nullopt);
    EXPECT_EQ(Settings::parse(file_text())["monitor"], 2);
    // A file in a folder that is not there: the write fails, nothing throws.
    const fs::path real_file = SETTINGS_FILE;
    // The path is a global that later cases use too. EXPECT_NO_THROW does not leave the function
    // even when it fails, so the line that puts the path back is always reached.
    SETTINGS_FILE = USER_DATA_DIR / "missing" / "settings.json";
    EXPECT_NO_THROW(change_settings([](Settings& s) { s["monitor"] = 3; }));
    SETTINGS_FILE = real_file;
    EXPECT_EQ(setting("monitor"), 2);
    // A failed save does not create the folder it lacks.
    EXPECT_FALSE(fs::exists(USER_DATA_DIR / "missing"));
}

TEST_F(SettingsFile, ConcurrentChangesAndSavesLoseNothingAndNeverLeaveAPartialFile) {
    constexpr int THREADS = 8, CHANGES = 40;
    std::atomic<bool> done{false};
    std::atomic<int> unparsable{0};
    std::thread reader([&] {
        while (!done) {
            try {
                // Reads the file directly while the writers replace it, so a save that wrote in
                // place would show up here as text that does not parse.
                const std::string text = common::read_text_file(SETTINGS_FILE.string());
                if (!Settings::parse(text).is_object()) ++unparsable;
            } catch (const std::runtime_error&) {
                // not written yet
            } catch (const nlohmann::json::exception&) {
                ++unparsable;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < CHANGES; ++i) {
                change_settings([&](Settings& s) {
                    // Each thread and step has a key of its own, such as "t3_17", so a change
                    // overwritten by another thread leaves a gap. The password is one key they all
                    // write.
                    s["t" + std::to_string(t) + "_" + std::to_string(i)] = i;
                    s["webdav_pass"] = "secret-" + std::to_string(t);
                });
            }
        });
    }
    for (auto& w : writers) w.join();
    // Set only after the writers are done, so the reader watches throughout, and before the join,
    // which would otherwise never return.
    done = true;
    reader.join();
    EXPECT_EQ(unparsable, 0);
    const auto stored = _load_settings();
    for (int t = 0; t < THREADS; ++t)
        for (int i = 0; i < CHANGES; ++i) EXPECT_EQ(stored["t" + std::to_string(t) + "_" + std::to_string(i)], i);
    // 5 defaults, 8 times 40 keys of the threads and the shared password make 326.
    EXPECT_EQ(stored.size(), 5u + THREADS * CHANGES + 1);
}

// A flag the user typed by hand into the file counts by its truth, as the original program read it.
TEST(SettingFlag, HandTypedValuesCountByTheirTruth) {
    using nlohmann::ordered_json;
    // Strings, arrays and objects count as true when they are not empty, whatever they hold, so
    // "0", "false" and an array with a 0 are true. A number is true unless it is zero, and 0.5
    // must not be cut down to 0.
    for (const ordered_json& on : {ordered_json(true), ordered_json(1), ordered_json(0.5), ordered_json("0"),
                                   ordered_json("false"), ordered_json::array({0}), ordered_json{{"a", 0}}})
        EXPECT_TRUE(is_truthy(on)) << on.dump();
    for (const ordered_json& off : {ordered_json(false), ordered_json(0), ordered_json(0.0), ordered_json(""),
                                    ordered_json::array(), ordered_json::object(), ordered_json(nullptr)})
        EXPECT_FALSE(is_truthy(off)) << off.dump();
}

}  // namespace
}  // namespace quillora::foundation
