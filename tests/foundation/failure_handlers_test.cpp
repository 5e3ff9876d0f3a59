// The failure handlers, watched from outside: the helper program starts the engine in a private user
// folder and then fails; its log file tells what the handlers wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "engine/common/process.h"
#include "engine/common/text.h"
#include "tests/support/temp_dir.h"

namespace quillora::foundation {
namespace {

using namespace std::chrono_literals;

// Runs the helper as a separate process, since most of its modes end the process they run in, and
// then reads the exit code, standard error and the log left behind.
class FailureHelper : public ::testing::Test {
protected:
    common::RunResult run(const std::string& mode) {
        common::SpawnOptions options;
        options.argv = {FAILURE_HELPER, mode};
        options.stdout_mode = common::StreamMode::Pipe;
        options.stderr_mode = common::StreamMode::Pipe;
        options.cwd = appdata_.path();
        // The limit exceeds the 20 seconds the helper may sleep while its deep thread overflows,
        // so a handler that fails to end it shows as a wrong result and not as a timeout.
        return common::run_process(options, 40s);
    }
    std::string log_text() const {
        return common::read_text_file((appdata_ / "Quillora" / "quillora.log").string());
    }

    testing::TempDir appdata_;
    // Must stay below appdata_, whose path it uses. The child inherits the variable, which places
    // its log in this test's own folder.
    testing::ScopedEnv env_{"APPDATA", appdata_.path().c_str()};
};

TEST_F(FailureHelper, ExceptionEscapingMainIsLoggedCriticalWithStackAndEndsWithStatusOne) {
    const auto r = run("throw-main");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("std::runtime_error: boom in main"), std::string::npos) << r.err;
    const std::string log = log_text();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[CRITICAL\] Uncaught exception \(main thread\):\n)"))) << log;
    // The function's name can only come from the stack, as the exception's text doesn't contain
    // it.
    EXPECT_NE(log.find("fail_deep_inside"), std::string::npos) << "the stack shows where it was thrown:\n" << log;
    EXPECT_NE(log.find("\nstd::runtime_error: boom in main\n"), std::string::npos) << log;
}

TEST_F(FailureHelper, ExceptionEscapingBackgroundThreadIsLoggedAndProcessGoesOn) {
    const auto r = run("throw-thread");
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = log_text();
    // The number in brackets after the thread's name differs from run to run, so it is matched as
    // digits.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\[CRITICAL\] Uncaught exception \(thread worker-7 \(\d+\)\):\nstd::runtime_error: boom in worker\n)")))
        << log;
    // Written by the main thread half a second after the worker was started, which shows that only
    // the worker ended.
    EXPECT_NE(log.find("[INFO] still running after the worker failed"), std::string::npos) << log;
}

// One way to crash: the helper's mode, the signal that must end it and the line that opens the
// dump.
struct FaultCase {
    const char* name;
    const char* mode;
    int signal;
    const char* header;
};
// GoogleTest finds this by argument type and prints the name; without it, a failure would show the
// raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FatalFault : public FailureHelper, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FatalFault, IsDumpedIntoTheLogAndStillEndsTheProcessBySignal) {
    const auto r = run(GetParam().mode);
    // Death by a signal is reported as 128 plus its number: 139 for SIGSEGV (11), 134 for SIGABRT
    // (6).
    EXPECT_EQ(r.exit_code, 128 + GetParam().signal);
    const std::string log = log_text();
    const size_t header = log.find(GetParam().header);
    ASSERT_NE(header, std::string::npos) << log;
    // A stack follows: lines naming frames of the program.
    EXPECT_NE(log.find("foundation_failure_helper", header), std::string::npos) << log;
}

// The overflow case differs from the plain bad access in that the faulting thread has no stack
// left, so a handler can run only on a separate one. The names become part of the test names and
// must be unique.
INSTANTIATE_TEST_SUITE_P(Signals, FatalFault,
                         ::testing::Values(FaultCase{"bad_access", "segv", SIGSEGV, "Fatal fault: SIGSEGV"},
                                           FaultCase{"abort", "abort", SIGABRT, "Fatal fault: SIGABRT"},
                                           FaultCase{"stack_overflow_in_a_thread", "overflow-thread", SIGSEGV,
                                                     "Fatal fault: SIGSEGV"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailureHelper, RecordLoggedJustBeforeAKillIsInTheFile) {
    const auto r = run("log-then-kill");
    // SIGKILL can't be caught, so no handler gets a chance to flush: the record must have left the
    // process when it was logged.
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    EXPECT_NE(log_text().find("[INFO] last words before the kill\n"), std::string::npos);
}

TEST_F(FailureHelper, RecordsBeforeLogSetUpGoToStandardErrorInTheSameFormat) {
    // The helper logs this before it starts the engine, then goes on to a normal end, hence status
    // 0.
    const auto r = run("early-log");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[WARNING\] logged before the log file is open\n)")))
        << r.err;
}

}  // namespace
}  // namespace quillora::foundation
