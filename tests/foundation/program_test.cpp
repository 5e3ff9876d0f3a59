// The built program, run as a user runs it, in a private user folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <regex>

#include "engine/common/process.h"
#include "engine/common/text.h"
#include "tests/support/temp_dir.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PROGRAM = QUILLORA_BINARY_DIR "/app/quillora";

// Only the opening of the help text, compared as a prefix. HelpTextLayout checks the lines after
// it.
const char* const HELP =
    "Quillora - records calls, transcribes them with Whisper and writes the recap\n"
    "with GPT. A Brenvale app.\n"
    "\n";

// Starts the real program as a child process whose APPDATA and HOME point at two temporary
// folders, so a case can prepare files there, run the program and then look at its exit code, its
// output and what it left on disk.
class Program : public ::testing::Test {
protected:
    // The program path goes first as argv[0], followed by the given words. Output and error text
    // are piped apart, since many cases demand that one is empty while the other holds a message.
    // The run gets 30 seconds.
    common::RunResult run(std::vector<std::string> args) {
        common::SpawnOptions options;
        options.argv = {PROGRAM};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.stdout_mode = common::StreamMode::Pipe;
        options.stderr_mode = common::StreamMode::Pipe;
        options.cwd = home_.path();
        return common::run_process(options, 30s);
    }
    fs::path user_folder() const { return appdata_ / "Quillora"; }
    static std::string expected_version() {
        const std::string text = common::read_text_file(QUILLORA_BINARY_DIR "/app/version.txt");
        // Takes the first line only. Without a line break find gives npos, and substr then returns
        // the whole text.
        return common::trim(text.substr(0, text.find('\n')));
    }

    // The folders are declared before the variables that use their paths. Members are destroyed in
    // reverse, so the environment is put back before the folders go.
    testing::TempDir appdata_, home_;
    testing::ScopedEnv appdata_env_{"APPDATA", appdata_.path().c_str()};
    testing::ScopedEnv home_env_{"HOME", home_.path().c_str()};
};

TEST_F(Program, VersionRunSetsUpTheUserFolderAndLogsInTheLineFormat) {
    // A .env with a broken line gives the start-up something to log.
    std::ofstream(home_ / ".env") << "QUILLORA_FROM_DOTENV=1\nbroken line\n";
    const auto r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Quillora v" + expected_version() + "\n");
    for (const char* sub : {"recordings", "recaps"}) EXPECT_TRUE(fs::is_directory(user_folder() / sub)) << sub;
    struct stat st {};
    ASSERT_EQ(::stat(user_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string log = common::read_text_file((user_folder() / "quillora.log").string());
    // regex_match must cover the whole file, so the log holds this one warning and nothing else.
    // The valid first line of the .env leaves no record.
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[WARNING\] Skipped line 2 of .*\.env: [^\n]*\n)")))
        << log;
    EXPECT_FALSE(fs::exists(user_folder() / "settings.json"));

    // A second run appends to the same file.
    run({"--version"});
    const std::string twice = common::read_text_file((user_folder() / "quillora.log").string());
    // Holds only if the second log begins with the first one unchanged. Had the file become
    // shorter, substr would throw and the case would fail as well.
    EXPECT_EQ(twice, log + twice.substr(log.size()));
    EXPECT_GT(twice.size(), log.size());
}

struct OptionCase {
    std::vector<std::string> args;
    const char* shows;  // "version", "help" or "window"
};

TEST_F(Program, FirstMatchingOptionDecidesAndWordsAreExact) {
    // With no display to reach, the window road ends by itself with exit code 1, so the cases that
    // lead there can be checked without a window.
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    // "--help --version" gives the version, so the order of the program's checks decides and not
    // the order of the words. Unknown words are passed over, and a different case or an added "=2"
    // makes a word unknown.
    const OptionCase cases[] = {
        {{"--version"}, "version"},        {{"--help"}, "help"},
        {{"-h"}, "help"},                  {{"--help", "--version"}, "version"},
        {{"stray", "-h", "x"}, "help"},    {{"--Version"}, "window"},
        {{"--version=2"}, "window"},       {{"-H"}, "window"},
        {{"/?"}, "window"},                {{}, "window"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        const std::string shows = c.shows;
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (shows == "version") {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, "Quillora v" + expected_version() + "\n");
        } else if (shows == "help") {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out.compare(0, std::strlen(HELP), HELP), 0) << r.out;
        } else {
            // The window road: with no display to open it ends as an uncaught failure, before
            // it starts any service.
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("cannot open the display for the window"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Program, BackendOnlyIsLookedForBeforeTheOtherOptions) {
    // A file where the service's recordings folder belongs makes its preparation fail, so the
    // service-only road answers at once and opens no port.
    fs::create_directories(user_folder());
    std::ofstream(user_folder() / "recordings") << "x";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version", "--backend-only"},
                                                 std::vector<std::string>{"-h", "--backend-only"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = run(args);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        EXPECT_EQ(r.out.rfind("ERROR: The HTTP service is not available", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("Quillora v"), std::string::npos) << r.out;
    }
}

TEST_F(Program, HelpTextLayout) {
    const std::string out = run({"--help"}).out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The 13 lines are two of title, a blank, four of text, a blank, "Usage:", three usages and a
    // last blank. The fixed indexes below rely on this count, so a mismatch ends the case here.
    ASSERT_EQ(lines.size(), 13u) << out;
    EXPECT_EQ(lines[2], "");
    for (int i = 3; i <= 6; ++i) EXPECT_FALSE(lines[i].empty());
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Usage:");
    const std::pair<const char*, const char*> usages[] = {{"quillora", "start the app"},
                                                          {"quillora --backend-only", "only the local bridge for the Chrome extension"},
                                                          {"quillora --version", "print the version"}};
    size_t column = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string& line = lines[9 + i];
        EXPECT_EQ(line.rfind(std::string("  ") + usages[i].first + " ", 0), 0u) << line;
        const size_t at = line.find(usages[i].second);
        ASSERT_NE(at, std::string::npos) << line;
        // The description must reach the end of the line, which rules out trailing spaces.
        EXPECT_EQ(at + std::strlen(usages[i].second), line.size());
        // The first usage sets the column that the other two have to meet.
        if (i == 0) column = at;
        EXPECT_EQ(at, column) << "descriptions start in one column";
    }
    EXPECT_EQ(lines[12], "");
    // getline drops the line breaks, so the blank last line is checked once more on the raw text.
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    EXPECT_EQ(out.find("--help"), std::string::npos);
    EXPECT_EQ(out.find("-h "), std::string::npos);
}

TEST_F(Program, RecordThatCannotBeWrittenIsLostAndTheRunGoesOn) {
    fs::create_directories(user_folder());
    // /dev/full can be opened, but each write to it fails as on a full disk. The log therefore
    // opens normally and fails only when a record is written.
    fs::create_symlink("/dev/full", user_folder() / "quillora.log");
    // The broken line is what gives the run a record to write.
    std::ofstream(home_ / ".env") << "broken line\n";
    const auto r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Quillora v" + expected_version() + "\n");
    EXPECT_NE(r.err.find("LOG ERROR"), std::string::npos) << r.err;
}

TEST_F(Program, UserFolderThatCannotBeMadeEndsWithAFailureStatusBeforeAnything) {
    std::ofstream(appdata_ / "not-a-folder") << "x";
    // APPDATA now names a regular file, so no folder can be created below it. This takes the place
    // of the fixture's value until the case ends.
    testing::ScopedEnv blocked("APPDATA", (appdata_ / "not-a-folder").c_str());
    const auto r = run({"--version"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Program, LogFileThatCannotBeOpenedEndsWithAFailureStatusBeforeAnything) {
    // A folder at the log file's place cannot be opened for writing, not even by root, whom
    // permission bits would not stop.
    fs::create_directories(user_folder() / "quillora.log");
    const auto r = run({"--version"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot open the log file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quillora
