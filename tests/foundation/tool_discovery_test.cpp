/*
 * Checks how ffmpeg and a Python interpreter are found along PATH, and how a Python statement run
 * in that interpreter answers whether packages are there. Cases build folders of small shell
 * scripts that stand in for the programs and point PATH at them. The search reads PATH anew at
 * each call, whereas the answer about diarization is kept for the life of the process.
 */
#include "engine/foundation/tool_discovery.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/eventually.h"
#include "tests/support/process_lookup.h"
#include "tests/support/temp_dir.h"

namespace quillora::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folders of fake programs, and a PATH made of them for the life of the case.
class ToolSearch : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    static fs::path script(const fs::path& file, const std::string& body, bool executable = true) {
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        // Replaces the mode outright: 0700 for a program, or 0600 for a file that the search must
        // pass over.
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }
    // emplace first destroys the earlier override, which puts the old PATH back, and then sets the
    // new one. A case may therefore call this more than once.
    void use_path(const std::string& path) { path_.emplace("PATH", path.c_str()); }

    testing::TempDir root_;
    std::optional<testing::ScopedEnv> path_;
};

TEST_F(ToolSearch, FfmpegIsTheFirstExecutableAlongPath) {
    const auto a = folder("a"), b = folder("b"), c = folder("c");
    script(a / "ffmpeg", "exit 0", false);          // not executable: passed over
    fs::create_directory(b / "ffmpeg");              // a folder: passed over
    const auto wanted = script(c / "ffmpeg", "exit 0");
    script(folder("d") / "ffmpeg", "exit 0");
    // The fourth folder also holds a usable ffmpeg, so the case fails if the search does not stop
    // at the third.
    use_path(a.string() + ":" + b.string() + ":" + c.string() + ":" + (root_ / "d").string());
    EXPECT_EQ(find_ffmpeg(), wanted);
}

TEST_F(ToolSearch, FfmpegOutsidePathAndWorkingFolderIsNotFound) {
    script(folder("elsewhere") / "ffmpeg", "exit 0");
    use_path(folder("empty").string());
    EXPECT_EQ(find_ffmpeg(), std::nullopt);
}

TEST_F(ToolSearch, EmptyPathEntryStandsForTheWorkingFolderAndGivesAFullPath) {
    const auto here = folder("here");
    script(here / "ffmpeg", "exit 0");
    const auto saved = fs::current_path();
    fs::current_path(here);
    use_path(folder("empty").string() + "::/nonexistent");
    const auto found = find_ffmpeg();
    // The working folder belongs to the whole process. It is put back before the first ASSERT,
    // which would leave the function on failure.
    fs::current_path(saved);
    ASSERT_TRUE(found);
    // A bare "ffmpeg" would stop working as soon as the working folder changed.
    EXPECT_TRUE(found->is_absolute());
    EXPECT_EQ(*found, here / "ffmpeg");
}

struct InterpreterCase {
    std::vector<std::pair<std::string, std::string>> programs;  // folder, name
    std::optional<std::string> expected;                        // folder/name
};

TEST_F(ToolSearch, InterpreterCandidatesAreTriedByNameInOrder) {
    // A name is looked for in every PATH folder before the next name is tried, so python in the
    // second folder beats python3 in the first. The same holds with .exe, and python3 comes before
    // python3.exe. The name pythonw is not looked for.
    const InterpreterCase cases[] = {
        {{{"one", "python3"}}, "one/python3"},
        {{{"one", "python3"}, {"two", "python"}}, "two/python"},      // the plain name wins across PATH
        {{{"one", "python3.exe"}, {"two", "python.exe"}}, "two/python.exe"},
        {{{"one", "python3.exe"}, {"one", "python3"}}, "one/python3"},
        {{{"one", "pythonw"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        for (const auto& [sub, name] : c.programs) {
            fs::create_directories(dir / sub);
            script(dir / sub / name, "exit 0");
        }
        use_path((dir / "one").string() + ":" + (dir / "two").string());
        const auto found = _get_real_python();
        if (c.expected) EXPECT_EQ(found, dir / *c.expected);
        else EXPECT_EQ(found, std::nullopt);
    }
}

TEST_F(ToolSearch, PackageCheckAnswersByTheChildsExitCode) {
    const auto bin = folder("bin");
    use_path(bin.string());
    EXPECT_FALSE(_check_pkg_frozen("import sys"));  // no interpreter: nothing started
    // Succeeds only if the statement arrives whole as the one argument after -c.
    script(bin / "python", "[ \"$1\" = -c ] && [ \"$2\" = 'import x' ] && exit 0; exit 1");
    EXPECT_TRUE(_check_pkg_frozen("import x"));
    EXPECT_FALSE(_check_pkg_frozen("import y"));
    // The failed exec ends the shell with a non-zero status, so an interpreter that cannot run
    // counts as a no.
    script(bin / "python", "exec /no/such/interpreter");
    EXPECT_FALSE(_check_pkg_frozen("import x"));
}

// The real interpreter, with installed-package metadata of our own making.
TEST_F(ToolSearch, DiarizationCheckNeedsBothPyannoteAndTorchMetadata) {
    const auto bin = folder("bin");
    fs::create_symlink("/usr/bin/python3", bin / "python3");
    use_path(bin.string());
    // version() raises an error when a distribution has no metadata, and an uncaught error makes
    // Python exit with 1. The packages themselves are not imported.
    const std::string statement =
        "import importlib.metadata; importlib.metadata.version('pyannote.audio'); "
        "importlib.metadata.version('torch')";
    const auto site = folder("site");
    // The child inherits this variable and searches the folder for metadata.
    testing::ScopedEnv pythonpath("PYTHONPATH", site.c_str());
    const auto add_distribution = [&](const std::string& name, const std::string& dir) {
        // Python finds an installed distribution by its .dist-info folder, so no package code is
        // needed.
        fs::create_directories(site / dir);
        std::ofstream(site / dir / "METADATA") << "Metadata-Version: 2.1\nName: " << name << "\nVersion: 1.0\n";
    };
    add_distribution("pyannote.audio", "pyannote.audio-3.1.0.dist-info");
    EXPECT_FALSE(_check_pkg_frozen(statement));
    add_distribution("torch", "torch-2.1.0.dist-info");
    EXPECT_TRUE(_check_pkg_frozen(statement));
    // Now only torch is left, the reverse of the first check, which shows that neither of the two
    // is enough alone.
    fs::remove_all(site / "pyannote.audio-3.1.0.dist-info");
    EXPECT_FALSE(_check_pkg_frozen(statement));
}

TEST_F(ToolSearch, HangingInterpreterIsKilledAfterTwentySecondsWithItsChildren) {
    const auto bin = folder("bin");
    const auto marker = root_ / "grandchild.pid";
    // The script starts one sleep in the background, writes its process id to the marker file and
    // then sleeps itself. Killing only the script would leave the background one running.
    script(bin / "python", "sleep 120 & echo $! > " + marker.string() + "; sleep 120");
    // The system folders are needed for sleep; the fake python still comes first.
    use_path(bin.string() + ":/usr/bin:/bin");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(_check_pkg_frozen("import x"));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the limit was waited out and the script did not simply fail
    // early. The upper one is far below the 120 seconds it would sleep.
    EXPECT_GE(took, 19s);
    EXPECT_LT(took, 30s);
    std::ifstream pid_file(marker);
    int pid = 0;
    pid_file >> pid;
    // A pid of 0 means that the marker was not written or not readable, and the lookup below would
    // then prove nothing.
    ASSERT_GT(pid, 0);
    // The kill is sent before the check answers; the grandchild's end follows within moments.
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }))
        << "grandchild " << pid << " still alive";
}

TEST_F(ToolSearch, DiarizationAnswerIsComputedOnceAndKept) {
    const auto bin = folder("bin");
    use_path(bin.string());
    // The kept answer lasts for the whole process, so this must be its first call there. No other
    // case in these tests makes one.
    EXPECT_FALSE(_diarization_available());
    script(bin / "python", "exit 0");   // an interpreter that would now say yes
    EXPECT_FALSE(_diarization_available());
}

}  // namespace
}  // namespace quillora::foundation
