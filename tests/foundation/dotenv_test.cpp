/*
 * Writes .env files into temporary folders, runs the parser or the search on them, and checks what
 * reached the environment, the in-memory key slot and the log. The search tests share a fixture
 * that points the program, user, working and home folders at private places. Since the
 * environment, the slot and the working folder belong to the whole process, table-driven tests
 * clear what an earlier case left before they load the next file.
 */
#include "engine/foundation/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/common/process.h"
#include "engine/common/text.h"
#include "engine/foundation/dotenv_parser.h"
#include "engine/foundation/log.h"
#include "engine/foundation/openai_key_slot.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"
#include "tests/support/temp_dir.h"

namespace quillora::foundation {
namespace {

namespace fs = std::filesystem;

// Entries are expected in file order; unparsed lines are counted from 1, comments and blank lines
// included.
struct ParseCase {
    const char* text;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<int> unparsed_lines;
};

TEST(DotenvSyntax, ReadsTheCommonForms) {
    const ParseCase cases[] = {
        {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}, {}},
        {"# comment\n\n   \nexport KEY=sk-abc\n", {{"KEY", "sk-abc"}}, {}},
        {"A=value # a comment\nB=val#ue\n", {{"A", "value"}, {"B", "val#ue"}}, {}},
        {"A='single $x \\n kept'\n", {{"A", "single $x \\n kept"}}, {}},
        {"A=\"tab\\there\\nnew \\\"q\\\" \\\\ \\x\"\n", {{"A", "tab\there\nnew \"q\" \\ \\x"}}, {}},
        {"A=\"quoted\"  # note\n", {{"A", "quoted"}}, {}},
        {"A=\"two\nlines\"\nB=3\n", {{"A", "two\nlines"}, {"B", "3"}}, {}},
        {"A=\r\nB=x\r\n", {{"A", ""}, {"B", "x"}}, {}},
        {"A=1\nnot a line\n=3\n9X=4\nB=2", {{"A", "1"}, {"B", "2"}}, {2, 3, 4}},
        {"A=\"open\nB=2\n", {{"B", "2"}}, {1}},
        {"A=\"x\" trailing\nB='y'\n", {{"B", "y"}}, {1}},
        {"export\n", {}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto content = parse_dotenv(c.text);
        std::vector<std::pair<std::string, std::string>> got;
        // Name and value pairs let one comparison cover content, order and number of entries.
        for (const auto& e : content.entries) got.emplace_back(e.name, e.value);
        EXPECT_EQ(got, c.entries);
        EXPECT_EQ(content.unparsed_lines, c.unparsed_lines);
    }
}

// The four places of the .env search, each a private folder; the process's own values restored.
class DotenvSearch : public ::testing::Test {
protected:
    // HOME and the two probed variables are already replaced by then, through the members; only
    // the globals and the working folder are left to switch.
    void SetUp() override {
        saved_app_dir_ = APP_DIR;
        saved_user_dir_ = USER_DATA_DIR;
        saved_cwd_ = fs::current_path();
        APP_DIR = app_.path();
        USER_DATA_DIR = user_.path();
        fs::current_path(cwd_.path());
    }
    void TearDown() override {
        APP_DIR = saved_app_dir_;
        USER_DATA_DIR = saved_user_dir_;
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // working folder before its TempDir goes.
        fs::current_path(saved_cwd_);
    }
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next call reads it.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static std::string env(const char* name) {
        // Building a string from a null pointer is undefined; the marker also tells a missing
        // variable from an empty one.
        const char* v = std::getenv(name);
        return v ? v : "<unset>";
    }
    static std::string log_text() { return common::read_text_file(log_file_path().string()); }

    // Members are initialised in the order declared, and home_env_ takes its value from home_, so
    // the folders must stay above it.
    testing::TempDir app_, user_, cwd_, home_;
    testing::ScopedEnv home_env_{"HOME", home_.path().c_str()};
    testing::ScopedEnv key_{"OPENAI_API_KEY", nullptr};
    testing::ScopedEnv probe_{"QUILLORA_PROBE", nullptr};
    fs::path saved_app_dir_, saved_user_dir_, saved_cwd_;
};

TEST_F(DotenvSearch, FirstPlaceWithAFileWinsInProgramUserWorkingHomeOrder) {
    const fs::path places[] = {app_.path(), user_.path(), cwd_.path(), home_.path()};
    // Each file holds the index of its place, so the value loaded tells which file was read.
    for (size_t i = 0; i < std::size(places); ++i) write(places[i] / ".env", "QUILLORA_PROBE=" + std::to_string(i) + "\n");
    for (size_t i = 0; i < std::size(places); ++i) {
        EXPECT_EQ(load_first_dotenv(), places[i] / ".env");
        EXPECT_EQ(env("QUILLORA_PROBE"), std::to_string(i));
        // Removing the winner lets the next place win in the following pass, where its value must
        // also replace the one just loaded: 1 over 0, and so on.
        fs::remove(places[i] / ".env");
    }
    // The last pass left "3" behind; without this, the check that an empty search sets nothing
    // would fail.
    unsetenv("QUILLORA_PROBE");
    EXPECT_EQ(load_first_dotenv(), std::nullopt);
    EXPECT_EQ(env("QUILLORA_PROBE"), "<unset>");
}

TEST_F(DotenvSearch, FileValuesReplaceTheEnvironmentAndBadLinesAreNamedInTheLog) {
    setenv("QUILLORA_PROBE", "from the system", 1);
    // The broken line is the third because the comment line counts too.
    write(user_ / ".env", "# keys\nQUILLORA_PROBE=from the file\nthis line is broken\n");
    ASSERT_TRUE(load_first_dotenv());
    EXPECT_EQ(env("QUILLORA_PROBE"), "from the file");
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARNING] Skipped line 3 of " + (user_ / ".env").string()), std::string::npos) << log;
}

// The key goes into the in-memory slot, never into the environment that every child inherits.
TEST_F(DotenvSearch, OpenAiKeyIsHeldInMemoryPlainAndLeavesTheEnvironment) {
    // An empty optional means the key is absent from that place; held is what the slot must
    // contain afterwards, always in plain form.
    const struct {
        const char* name;
        std::optional<std::string> environment, file;
        std::optional<std::string> held;
    } cases[] = {
        {"protected in the file", std::nullopt, _protect_secret("sk-proj-real-key"), "sk-proj-real-key"},
        {"typed by hand in the file", std::nullopt, "sk-typed-by-hand", "sk-typed-by-hand"},
        {"protected in the environment", _protect_secret("sk-from-env"), std::nullopt, "sk-from-env"},
        {"the file's replaces the environment's", "sk-from-env", "sk-from-file", "sk-from-file"},
        {"none anywhere", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Slot and file are cleared so that a key from the case before can't pass for this one's.
        // The variable needs no clearing, as each load is expected to remove it.
        set_openai_api_key(std::nullopt);
        fs::remove(user_ / ".env");
        if (k.file) write(user_ / ".env", "QUILLORA_PROBE=1\nOPENAI_API_KEY=" + *k.file + "\n");
        if (k.environment) setenv("OPENAI_API_KEY", k.environment->c_str(), 1);
        load_first_dotenv();
        EXPECT_EQ(held_openai_api_key(), k.held);
        EXPECT_EQ(env("OPENAI_API_KEY"), "<unset>");
    }
    EXPECT_EQ(env("QUILLORA_PROBE"), "1") << "other names still reach the environment";
}

// A 140,000-character key once kept every later start from opening the window.
TEST_F(DotenvSearch, OverlongKeyIsDroppedWithAWarningThatDoesNotShowIt) {
    // 3 + 509 characters make exactly 512, the greatest length accepted; the case with one more
    // "k" has 513.
    const std::string longest = "sk-" + std::string(509, 'k');
    const std::string pasted = "sk-" + std::string(140000, 'p');
    const struct {
        const char* name;
        std::string stored;
        std::optional<std::string> held;
    } cases[] = {
        {"plain", pasted, std::nullopt},
        {"protected", _protect_secret(pasted), std::nullopt},
        {"one character too many", longest + "k", std::nullopt},
        {"the longest key", longest, longest},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // An older key in the slot shows that a refused one empties it and doesn't just leave it
        // as it was.
        set_openai_api_key("sk-earlier");
        write(user_ / ".env", "OPENAI_API_KEY=" + k.stored + "\n");
        // The file still counts as loaded although its key was refused.
        EXPECT_EQ(load_first_dotenv(), user_ / ".env");
        EXPECT_EQ(held_openai_api_key(), k.held);
        EXPECT_EQ(env("OPENAI_API_KEY"), "<unset>");
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARNING] The OpenAI key in " + (user_ / ".env").string() + " is longer than 512 characters; "
                       "it is not used"),
              std::string::npos)
        << log.substr(0, 2000);
    // Eight repeated letters are enough to reveal even a shortened copy of either key.
    EXPECT_EQ(log.find("kkkkkkkk"), std::string::npos);
    EXPECT_EQ(log.find("pppppppp"), std::string::npos);
}

// A 140,000-byte entry once kept every later start from opening the window: no child could be started.
TEST_F(DotenvSearch, EntriesTooLongForTheEnvironmentAreSkippedAndChildrenStillStart) {
    // Linux limits one "NAME=value" string to 128 KiB with its closing NUL: 131072 - 15 - 1 leaves
    // 131056 bytes for the value.
    const std::string largest(128 * 1024 - std::string("QUILLORA_PROBE=").size() - 1, 'v');  // with its NUL
    std::string many = "QUILLORA_PROBE=first\n";  // then together beyond what a child may start with
    // Each of these 100 KiB entries is allowed on its own; only the sum of forty, about 3.9 MiB,
    // is too much. The probe stands first, so it is loaded while there is still room.
    for (int i = 0; i < 40; ++i) many += "QUILLORA_BULK_" + std::to_string(i) + "=" + std::string(100 * 1024, 'b') + "\n";
    const struct {
        const char* name;
        std::string file;
        std::string probe;
    } cases[] = {
        {"the largest entry", "QUILLORA_PROBE=" + largest + "\n", largest},
        {"one byte more", "QUILLORA_PROBE=" + largest + "v\nQUILLORA_NEXT=1\n", "<unset>"},
        {"a pasted blob", "QUILLORA_PROBE=" + std::string(140000, 'p') + "\nQUILLORA_NEXT=1\n", "<unset>"},
        {"many large entries", many, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the largest value, loaded by the first case, would still be there when the
        // second expects nothing.
        unsetenv("QUILLORA_PROBE");
        write(user_ / ".env", c.file);
        ASSERT_EQ(load_first_dotenv(), user_ / ".env");
        const std::string probe = env("QUILLORA_PROBE");
        // Compared inside EXPECT_TRUE so that a failure prints the size and not some 131,000
        // characters.
        EXPECT_TRUE(probe == c.probe) << "QUILLORA_PROBE holds " << probe.size() << " characters";
        if (c.file.find("QUILLORA_NEXT") != std::string::npos) {
            EXPECT_EQ(env("QUILLORA_NEXT"), "1") << "the entries after it are loaded";
        }
        common::SpawnOptions child;
        // The child inherits the environment just loaded, and the system refuses to start a
        // program whose environment is too large, so a plain "true" is enough to prove the limits
        // hold.
        child.argv = {"true"};
        const common::RunResult run = common::run_process(child, std::chrono::seconds(30));
        EXPECT_TRUE(run.started) << run.error;
        EXPECT_EQ(run.exit_code, 0);
        // The fixture restores only the names it declares; these would stay for later cases and
        // tests. Unsetting an absent name does nothing.
        for (int i = 0; i < 40; ++i) unsetenv(("QUILLORA_BULK_" + std::to_string(i)).c_str());
        unsetenv("QUILLORA_NEXT");
    }
    const std::string log = log_text();
    // 131057 is the largest value plus the one byte added by the second case.
    EXPECT_NE(log.find("[WARNING] Skipped QUILLORA_PROBE in " + (user_ / ".env").string() + ": its value of 131057 bytes"),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_NE(log.find("[WARNING] Skipped QUILLORA_BULK_"), std::string::npos);
    EXPECT_EQ(log.find("pppppppp"), std::string::npos);
}

TEST_F(DotenvSearch, NonUtf8FileLoadsNothingAndHidesLaterPlaces) {
    write(home_ / ".env", "QUILLORA_PROBE=home\n");
    // A lone 0xE9 followed by a line end is not a valid UTF-8 sequence. The search stops at this
    // file and doesn't fall back to the readable one in the home folder.
    write(user_ / ".env", "QUILLORA_PROBE=caf\xE9\n");
    EXPECT_EQ(load_first_dotenv(), std::nullopt);
    EXPECT_EQ(env("QUILLORA_PROBE"), "<unset>");
    EXPECT_NE(log_text().find("not valid UTF-8"), std::string::npos);
    EXPECT_FALSE(load_dotenv_file(user_ / "missing.env"));
}

}  // namespace
}  // namespace quillora::foundation
