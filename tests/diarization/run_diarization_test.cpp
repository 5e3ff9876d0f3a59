/*
 * Runs run_diarization against real child processes and checks what the child receives, how its
 * output becomes turns or an exception, and what is left behind. Most tests put a shell script
 * named python first on PATH, so each one decides what the child prints and how it exits. The
 * others run the real Python script with a small substitute for the pyannote package. The fixtures
 * set the environment before the call, because the child is found and fed through it. Tests that
 * point TMPDIR at a private folder finish by checking that it is empty.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/common/process.h"
#include "engine/common/temp_file.h"
#include "engine/recap/diarization.h"
#include "engine/recap/diarization_script.h"
#include "tests/support/eventually.h"
#include "tests/support/process_lookup.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillora::testing::ScopedEnv;
using quillora::testing::TempDir;

void write_file(const fs::path& path, const std::string& content, fs::perms perms = fs::perms::owner_read |
                                                                                        fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the permissions change and before anyone executes the file.
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
}

std::string read_file(const fs::path& path) {
    // A file that is missing or empty gives an empty string, so a child that wrote nothing shows
    // up as a failed comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// SIGKILL is delivered when the target is next scheduled, so a busy machine may show the process a
// moment longer; a survivor is still alive after seconds.
bool process_is_gone(const std::string& pid_text) {
    // The pid text comes from a shell echo and ends in a newline, at which stoi stops. Empty text
    // makes stoi throw, which also fails the test.
    return testing::eventually([pid = std::stoi(pid_text)] { return testing::process_gone(pid); }, 5s, 10ms);
}

// A PATH whose only interpreter is a shell script standing in for python, and a private temporary
// folder so that a leftover script file shows.
class FakeInterpreter : public ::testing::Test {
protected:
    void install(const std::string& body) {
        // Both names are written, so the same body runs whichever of them the lookup picks.
        for (const char* name : {"python", "python3"})
            write_file(bin_ / name, "#!/bin/sh\n" + body, fs::perms::owner_all);
    }
    bool scratch_is_empty() const { return fs::is_empty(scratch_.path()); }

    // Members are built in this order and destroyed in reverse: the folders must exist before the
    // variables below take their paths, and they outlive those variables.
    TempDir bin_, scratch_, log_;
    // The private folder comes first and so hides an installed python; the system folders stay
    // because the script bodies use cp, cat, env and sleep.
    ScopedEnv path_{"PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str()};
    ScopedEnv tmpdir_{"TMPDIR", scratch_.path().c_str()};
    // The recording is never created. These tests only check or pass on its path.
    fs::path wav_ = log_ / "call_20250102_093000.wav";
};

TEST_F(FakeInterpreter, ChildGetsThreeArgumentsAndTheTokenOnlyOnStandardInput) {
    const fs::path log = log_.path();
    // The printf repeats its format, giving the argument count and then one argument per line. The
    // script has to be copied while the child runs, since it is gone once the call returns. The
    // cat reads to end of input, so the child finishes only if the parent closes the pipe after
    // the token.
    install("printf '%s\\n' \"$#\" \"$@\" > '" + (log / "argv").string() + "'\n"
            "cp \"$1\" '" + (log / "script.py").string() + "'\n"
            "cat > '" + (log / "stdin").string() + "'\n"
            "env > '" + (log / "env").string() + "'\n"
            "echo '[[0.5, 1.5, \"SPEAKER_00\"]]'\n");
    // Set in the parent so that the check on the child's environment below has something to find
    // if variables are passed on unfiltered.
    ScopedEnv key("OPENAI_API_KEY", "sk-should-not-pass");

    auto turns = run_diarization(wav_, "hf_SecretToken");

    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].start, 0.5);
    EXPECT_EQ(turns[0].end, 1.5);
    EXPECT_EQ(turns[0].speaker, "SPEAKER_00");

    std::istringstream argv(read_file(log / "argv"));
    std::string argc, script, wav;
    std::getline(argv, argc);
    std::getline(argv, script);
    std::getline(argv, wav);
    EXPECT_EQ(argc, "2");  // the interpreter itself is $0
    EXPECT_EQ(fs::path(script).extension(), ".py");
    // The script file must land in the TMPDIR folder, otherwise the check for leftovers at the end
    // would prove nothing.
    EXPECT_EQ(fs::path(script).parent_path(), scratch_.path());
    EXPECT_EQ(wav, wav_.string());
    EXPECT_EQ(read_file(log / "script.py"), DIARIZATION_SCRIPT);
    // The newline belongs to the protocol: it lets the child read the token as one line.
    EXPECT_EQ(read_file(log / "stdin"), "hf_SecretToken\n");
    std::string env = read_file(log / "env");
    EXPECT_EQ(env.find("hf_SecretToken"), std::string::npos);
    EXPECT_EQ(env.find("sk-should-not-pass"), std::string::npos);
    EXPECT_TRUE(scratch_is_empty());
}

// One behaviour of the child and its expected result. The body goes under the shebang line that
// install adds, and turns is compared only when error is empty.
struct OutcomeCase {
    const char* name;
    std::string body;
    std::string error;  // empty: success expected
    std::vector<SpeakerTurn> turns;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class ChildOutcome : public FakeInterpreter, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ChildOutcome, IsTurnedIntoTurnsOrAFailure) {
    const OutcomeCase& c = GetParam();
    install(c.body);
    // An expected error is searched for as a part of the message, so text around it is allowed.
    // Times are compared exactly, which works because values such as 0.5 and 2.25 have an exact
    // binary form.
    if (c.error.empty()) {
        auto turns = run_diarization(wav_, "hf_TestToken123");
        ASSERT_EQ(turns.size(), c.turns.size());
        for (size_t i = 0; i < turns.size(); ++i) {
            EXPECT_EQ(turns[i].start, c.turns[i].start);
            EXPECT_EQ(turns[i].end, c.turns[i].end);
            EXPECT_EQ(turns[i].speaker, c.turns[i].speaker);
        }
    } else {
        try {
            run_diarization(wav_, "hf_TestToken123");
            // This records a failure without throwing, so the catch below does not swallow it.
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Checked after success and failure alike: the script file must go on both paths.
    EXPECT_TRUE(scratch_is_empty());
}

// In the masking case the child reads hf_TestToken123 from its input and repeats it on stderr, and
// the message must show *** in its place. A stderr of blanks only is trimmed to nothing and gives
// the fixed text. Conversion follows Python's float and str: " +0.5" gives 0.5, true gives 1.0 and
// the number 7 as speaker gives "7", while "0x10" and "+-1" are refused. The child that closes its
// input may break the parent's write, yet its exit status must still decide the outcome.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildOutcome,
    ::testing::Values(
        OutcomeCase{"stderr_trimmed_is_the_message",
                    "printf '\\n  Traceback\\nValueError: bad token  \\n' >&2; exit 3\n",
                    "Traceback\nValueError: bad token", {}},
        OutcomeCase{"token_echoed_by_the_child_is_masked",
                    "read token; echo \"401: token $token is not valid\" >&2; exit 1\n",
                    "401: token *** is not valid", {}},
        OutcomeCase{"silent_failure_has_a_fixed_message", "printf ' \\n' >&2; exit 1\n",
                    "Errore diarization (subprocess)", {}},
        OutcomeCase{"warning_before_the_json_fails", "echo 'Downloading model'; echo '[[0, 1, \"A\"]]'\n",
                    "Invalid diarization output", {}},
        OutcomeCase{"turn_of_two_items_fails", "echo '[[0, 1]]'\n", "Invalid diarization turn", {}},
        OutcomeCase{"time_that_is_no_number_fails", "echo '[[\"soon\", 1, \"A\"]]'\n", "could not convert", {}},
        OutcomeCase{"hex_text_is_no_time", "echo '[[\"0x10\", 20, \"A\"]]'\n", "could not convert", {}},
        OutcomeCase{"two_signs_are_no_time", "echo '[[\"+-1\", 20, \"A\"]]'\n", "could not convert", {}},
        OutcomeCase{"plus_sign_and_boolean_convert", "echo '[[\" +0.5\", true, \"B\"]]'\n", "",
                    {{0.5, 1.0, "B"}}},
        OutcomeCase{"object_instead_of_array_fails", "echo '{\"turns\": []}'\n", "not a JSON array", {}},
        OutcomeCase{"child_that_ignores_its_input", "exec 0<&-\nexit 4\n", "Errore diarization (subprocess)", {}},
        OutcomeCase{"empty_list", "echo '  []  '\n", "", {}},
        OutcomeCase{"items_are_converted_like_python",
                    "printf '\\n [[0, 1.5, \"A\"], [\"2.25\", 3, 7]] \\n'\n", "",
                    {{0.0, 1.5, "A"}, {2.25, 3.0, "7"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeInterpreter, TimeOutKillsTheWholeGroupAndRemovesTheScript) {
    const fs::path log = log_.path();
    // The shell writes its own pid ($$) and that of the background sleep ($!), then waits so that
    // it outlives the limit. The sleep inherits the output pipe, so killing the shell alone would
    // leave that pipe open for up to 30 seconds.
    install("echo $$ > '" + (log / "child").string() + "'\n"
            "sleep 30 &\n"
            "echo $! > '" + (log / "grandchild").string() + "'\n"
            "wait\n");

    auto started = std::chrono::steady_clock::now();
    try {
        run_diarization(wav_, "tok", 700ms);
        ADD_FAILURE() << "no time-out";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    // Ten seconds is generous for a busy machine but well under the 30 second sleep, so a pass
    // cannot come from the sleep simply ending.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(process_is_gone(read_file(log / "child")));
    EXPECT_TRUE(process_is_gone(read_file(log / "grandchild")));
    EXPECT_TRUE(scratch_is_empty());
}

TEST_F(FakeInterpreter, ChildThatCannotStartFailsAndLeavesNoScript) {
    // The files exist and are executable, but the shebang names a missing program, so executing
    // them fails. This is a different path from finding no interpreter at all.
    for (const char* name : {"python", "python3"})
        write_file(bin_ / name, "#!/nonexistent/interpreter\n", fs::perms::owner_all);
    EXPECT_THROW(run_diarization(wav_, "tok"), std::runtime_error);
    EXPECT_TRUE(scratch_is_empty());
}

TEST_F(FakeInterpreter, NoInterpreterFailsBeforeWritingAnything) {
    // Overrides the fixture's PATH until the end of this test. The folder is empty because install
    // was not called, and the system folders are left out so that an installed python is not
    // found.
    ScopedEnv only_empty_folder("PATH", bin_.path().c_str());
    try {
        run_diarization(wav_, "tok");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Python non trovato sul sistema — impossibile eseguire la diarization.");
    }
    EXPECT_TRUE(scratch_is_empty());
}

// The real script under Debian's python3, against a stand-in pyannote.audio that records what it
// was given and answers turns out of order.
class RealScript : public ::testing::Test {
protected:
    // Runs after the members below are built, so the folders and variables are already in place. A
    // skip here also keeps the test body from running.
    void SetUp() override {
        if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
        fs::create_symlink("/usr/bin/python3", bin_ / "python");
        write_file(site_ / "pyannote" / "__init__.py", "");
        // The raw string is broken once to insert the record path as a Python raw literal. The
        // substitute opens the record with "w" when the pipeline is loaded and with "a" when it is
        // called, so the file also shows the order of the two steps. Its print imitates a library
        // that writes to standard output.
        write_file(site_ / "pyannote" / "audio" / "__init__.py", R"PY(
RECORD = )PY" + std::string("r'") + record_.string() + "'" + R"PY(

class _Segment:
    def __init__(self, start, end):
        self.start, self.end = start, end

class _Annotation:
    def __init__(self, tracks):
        self._tracks = tracks
    def itertracks(self, yield_label=False):
        assert yield_label
        for i, (start, end, label) in enumerate(self._tracks):
            yield _Segment(start, end), "t%d" % i, label

class Pipeline:
    @classmethod
    def from_pretrained(cls, name, use_auth_token=None):
        print("Downloading model...")
        with open(RECORD, "w") as f:
            f.write(name + "\n" + use_auth_token + "\n")
        return cls()
    def __call__(self, wav):
        with open(RECORD, "a") as f:
            f.write(wav)
        return _Annotation([(3.0, 4.0, "SPEAKER_01"), (1.0, 2.5, "SPEAKER_00"),
                            (3.0, 3.5, "SPEAKER_02"), (0.25, 1.0, "SPEAKER_01")])
)PY");
    }

    TempDir bin_, site_, scratch_;
    fs::path record_ = scratch_ / "record.txt";
    ScopedEnv path_{"PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str()};
    // Makes the import of pyannote.audio find the substitute package in this folder.
    ScopedEnv pythonpath_{"PYTHONPATH", site_.path().c_str()};
    // Keeps Python from writing __pycache__ folders next to the substitute modules.
    ScopedEnv no_bytecode_{"PYTHONDONTWRITEBYTECODE", "1"};
};

TEST_F(RealScript, ReadsTheTokenFromStandardInputAndSortsTurnsStably) {
    auto turns = run_diarization("/data/call_1.wav", "hf_abc123");

    // Model name and token are written on loading, the path on the call. The wav file need not
    // exist, since the substitute only records its name.
    EXPECT_EQ(read_file(record_), "pyannote/speaker-diarization-3.1\nhf_abc123\n/data/call_1.wav");
    std::vector<std::tuple<double, double, std::string>> got;
    for (const auto& t : turns) got.emplace_back(t.start, t.end, t.speaker);
    // Two turns start at 3.0. The one ending at 4.0 came first from the substitute and must stay
    // first; a sort on the whole tuple would put the one ending at 3.5 before it.
    EXPECT_EQ(got, (std::vector<std::tuple<double, double, std::string>>{{0.25, 1.0, "SPEAKER_01"},
                                                                          {1.0, 2.5, "SPEAKER_00"},
                                                                          {3.0, 4.0, "SPEAKER_01"},
                                                                          {3.0, 3.5, "SPEAKER_02"}}));
}

TEST_F(RealScript, WritesOneJsonLineAndNothingElseOnStandardOutput) {
    // Starts the script directly rather than through run_diarization, so the raw text of both
    // output streams can be examined.
    common::TempFile script(scratch_.path(), "script_", ".py", DIARIZATION_SCRIPT);
    common::SpawnOptions options;
    options.argv = {"/usr/bin/python3", script.path().string(), "/data/call_1.wav"};
    options.stdin_mode = common::StreamMode::Pipe;
    options.stdout_mode = common::StreamMode::Pipe;
    options.stderr_mode = common::StreamMode::Pipe;
    auto result = common::run_process(options, 30s, std::string("tok\n"));

    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "[[0.25, 1.0, \"SPEAKER_01\"], [1.0, 2.5, \"SPEAKER_00\"], [3.0, 4.0, \"SPEAKER_01\"], "
              "[3.0, 3.5, \"SPEAKER_02\"]]\n");
    // The message printed by the library has to end up on stderr, because text ahead of the JSON
    // on standard output makes run_diarization fail.
    EXPECT_NE(result.err.find("Downloading model..."), std::string::npos);
}

}  // namespace
}  // namespace quillora::recap
