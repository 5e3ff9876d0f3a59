#include "engine/common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/common/text.h"
#include "tests/support/eventually.h"
#include "tests/support/process_lookup.h"
#include "tests/support/refused_system_calls.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

using namespace std::chrono_literals;

SpawnOptions shell(const std::string& script) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.stdout_mode = StreamMode::Pipe;
    options.stderr_mode = StreamMode::Pipe;
    return options;
}

SpawnOptions program(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    return options;
}

TEST(RunProcess, CapturesBothOutputsAndTheExitCode) {
    const auto r = run_process(shell("echo out; echo err >&2; exit 3"), 10s);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(RunProcess, LargeInputAndOutputsOnAllPipesDoNotDeadlock) {
    // cat echoes 4 MB back while the script also floods stderr: any order of blocking reads or
    // writes would stall on a full pipe.
    const std::string input(4 << 20, 'x');
    auto options = shell("head -c 2000000 /dev/zero >&2; cat");
    const auto r = run_process(options, 30s, input);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), input.size());
    EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(RunProcess, ReportsDeathBySignalAs128PlusSignal) {
    EXPECT_EQ(run_process(shell("kill -TERM $$"), 10s).exit_code, 128 + SIGTERM);
}

TEST(RunProcess, ProgramThatCannotStartIsReportedNotThrown) {
    SpawnOptions options = program({"/no/such/program"});
    const auto r = run_process(options, 1s);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());
    options.argv = {"no-such-program-on-any-path"};
    EXPECT_FALSE(run_process(options, 1s).started);
    EXPECT_THROW(Child::spawn(options), std::system_error);
}

TEST(RunProcess, TimeOutKillsTheWholeProcessGroupIncludingGrandchildren) {
    // The grandchild outlives its parent's limit and keeps the output pipe open.
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_process(shell("sleep 60 & echo $!; sleep 60"), 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    const pid_t grandchild = std::stoi(r.out);
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); }, 5s, 10ms))
        << "grandchild " << grandchild << " survived";
}

TEST(RunProcess, StopRequestKillsTheWholeProcessGroupAtOnce) {
    // Output piped (waited on while draining) or on the null device (waited on for the exit alone),
    // stop asked during the run or before it.
    const struct {
        const char* name;
        bool piped;
        bool stop_before;
    } cases[] = {{"piped", true, false}, {"null device", false, false}, {"stopped before the start", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto pid_file = dir / "grandchild";
        SpawnOptions options = shell("sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60");
        options.stdout_mode = options.stderr_mode = c.piped ? StreamMode::Pipe : StreamMode::Null;
        Event stop;
        if (c.stop_before) stop.set();
        std::thread stopper([&] {
            // Once the grandchild is there, the run is under way.
            if (!c.stop_before)
                testing::eventually([&] { return std::ifstream(pid_file).peek() != EOF; }, 5s, 10ms);
            stop.set();
        });
        const auto start = std::chrono::steady_clock::now();
        const auto r = run_process(options, 60s, std::nullopt, &stop);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_TRUE(r.stopped);
        EXPECT_FALSE(r.timed_out);
        if (!c.stop_before) {
            std::string grandchild;
            std::ifstream(pid_file) >> grandchild;
            ASSERT_FALSE(grandchild.empty());
            EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(std::stoi(grandchild)); }, 5s, 10ms))
                << "grandchild " << grandchild << " survived";
        }
    }
}

TEST(Spawn, SearchesPathOnlyForBareNames) {
    const auto r = run_process(shell("true"), 5s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(run_process(program({"sh", "-c", "exit 7"}), 5s).exit_code, 7);
}

TEST(Spawn, ChildEnvironmentLacksTheOpenAiKeyAndTheNamesAskedFor) {
    testing::ScopedEnv key("OPENAI_API_KEY", "sk-secret");
    testing::ScopedEnv token("HF_TOKEN", "hf-secret");
    testing::ScopedEnv kept("QUILLORA_KEPT", "kept");
    auto options = shell("echo \"${OPENAI_API_KEY-none}|${HF_TOKEN-none}|${QUILLORA_KEPT-none}\"");
    options.unset_env = {"HF_TOKEN"};
    EXPECT_EQ(run_process(options, 5s).out, "none|none|kept\n");
}

TEST(Spawn, ChildInheritsNoDescriptorBeyondItsStandardStreams) {
    // A descriptor of ours without close-on-exec, as a library might leave one.
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);
    ASSERT_EQ(leaked, 57);
    SpawnOptions options;
    options.argv = {"ls", "/proc/self/fd"};
    options.stdout_mode = StreamMode::Pipe;
    const auto r = run_process(options, 5s);
    ::close(leaked);
    std::istringstream names(r.out);
    std::string name;
    while (names >> name) EXPECT_LE(std::stoi(name), 3) << "descriptor " << name << " reached the child";
}

// The descriptors of a process below end, looked up one by one: no directory is opened.
std::vector<int> descriptors_of(pid_t pid, int end) {
    std::vector<int> open;
    char target[256];
    for (int fd = 0; fd < end; ++fd)
        if (::readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target) >= 0)
            open.push_back(fd);
    return open;
}

[[noreturn]] void fail_child(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
}

// In a death test's child: spawns children while the kernel refuses calls, and ends with 0 when each
// holds only its standard streams and the descriptor it was given.
[[noreturn]] void spawn_where_refused(const std::vector<testing::RefusedCall>& refused) {
    if (!testing::refuse_system_calls(refused)) fail_child("no seccomp filter");
    if (::syscall(SYS_close_range, 900u, 900u, 0u) == 0) fail_child("close_range still works");
    // Descriptors of ours without close-on-exec, as a library might leave them.
    const int leaked = ::open("/dev/null", O_RDONLY);
    if (leaked < 0 || ::dup2(leaked, 57) != 57 || ::dup2(leaked, 900) != 900) fail_child("no descriptors to leak");
    for (const std::optional<int> held : {std::optional<int>(), std::optional<int>(57)}) {
        SpawnOptions options = program({"sleep", "30"});
        options.held_fd = held;
        const Child child = Child::spawn(options);
        const std::vector<int> expected = held ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1, 2};
        // The program's loader opens its libraries for a moment after the exec; an inherited
        // descriptor stays for good.
        std::vector<int> open;
        testing::eventually([&] { return (open = descriptors_of(child.pid(), 1000)) == expected; }, std::chrono::seconds(5));
        if (open != expected) {
            std::string listed;
            for (int fd : open) listed += " " + std::to_string(fd);
            fail_child("the child holds" + listed);
        }
    }
    std::_Exit(0);
}

// Kernels before 5.9 and some seccomp filters refuse close_range; /proc may not be there to list.
TEST(Spawn, ChildInheritsNoDescriptorWhereCloseRangeIsRefused) {
    const struct {
        const char* name;
        std::vector<testing::RefusedCall> refused;
    } cases[] = {
        {"close_range refused", {{__NR_close_range, ENOSYS}}},
        {"no folder can be listed either", {{__NR_close_range, EPERM}, {__NR_openat, EACCES, 2, O_DIRECTORY}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(spawn_where_refused(c.refused), ::testing::ExitedWithCode(0), "");
    }
}

TEST(Spawn, AppliesNicenessWorkingFolderAndFileOutput) {
    testing::TempDir dir;
    auto options = shell("sleep 0.3; nice; pwd");
    options.niceness = 10;
    options.cwd = dir.path();
    options.stdout_mode = StreamMode::File;
    options.stdout_file = dir / "out.txt";
    const auto r = run_process(options, 10s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_text_file((dir / "out.txt").string()), "10\n" + dir.path().string() + "\n");
}

TEST(Spawn, ChildGetsDefaultSignalHandlingEvenThoughWeIgnoreSigpipe) {
    // yes dies of SIGPIPE once head has gone; with SIGPIPE ignored it would loop on write errors.
    const auto r = run_process(shell("yes | head -c 10 >/dev/null; echo done"), 10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "done\n");
}

TEST(Child, StdinPipeWaitAndKill) {
    SpawnOptions options;
    options.argv = {"cat"};
    options.stdin_mode = StreamMode::Pipe;
    options.stdout_mode = StreamMode::Pipe;
    Child child = Child::spawn(options);
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.write_stdin("hello"));
    child.close_stdin();
    EXPECT_FALSE(child.write_stdin("more"));
    char buf[16] = {};
    EXPECT_EQ(::read(child.stdout_fd(), buf, sizeof buf), 5);
    EXPECT_EQ(child.wait_for(5s), 0);
    EXPECT_FALSE(child.running());

    Child sleeper = Child::spawn(program({"sleep", "60"}));
    EXPECT_FALSE(sleeper.wait_for(50ms).has_value());
    sleeper.kill_group(SIGTERM);
    EXPECT_EQ(sleeper.wait(), 128 + SIGTERM);
}

TEST(Child, DestroyingARunningChildKillsAndReapsIt) {
    pid_t pid;
    {
        Child child = Child::spawn(program({"sleep", "60"}));
        pid = child.pid();
        Child moved = std::move(child);
        EXPECT_EQ(moved.pid(), pid);
        EXPECT_EQ(child.pid(), -1);
    }
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }, 2s, 10ms));
}

}  // namespace
}  // namespace quillora::common
