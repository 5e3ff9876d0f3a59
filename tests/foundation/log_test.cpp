/*
 * Checks the text that the logger and the guarded thread functions leave in the log file, by
 * writing records and reading the file back as a whole. Records of other cases may stand in the
 * same file, so a case looks for marker text of its own, such as fmt-check, and passes over the
 * rest. Threads must be joined, or the file polled, before the text is judged.
 */
#include "engine/foundation/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "engine/common/text.h"
#include "engine/foundation/threads.h"
#include "tests/support/eventually.h"

namespace quillora::foundation {
namespace {

using namespace std::chrono_literals;

// The pattern takes in the space after the level, so the match length is where the message starts.
// For an INFO line that is 31: 23 characters of timestamp, a space, 6 for the bracketed level and
// a space.
const std::regex LINE_START(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] )");

std::string log_text() { return common::read_text_file(log_file_path().string()); }

// The log's text from the first line that holds marker on.
std::string log_from(const std::string& marker) {
    const std::string text = log_text();
    const size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    // When the marker is on the very first line, rfind gives npos, and npos + 1 wraps to 0, so the
    // text is returned from its start.
    return text.substr(text.rfind('\n', at) + 1);
}

TEST(LogFile, EveryLevelGivesOneLineInTheExactFormatWithoutTheLoggerName) {
    const Logger cloud("quillora.cloud");
    cloud.debug("fmt-check %d", 1);
    // The c_str() pointer belongs to a temporary that dies at the end of the statement, so the
    // logger has to format the text during the call.
    _log.info("fmt-check %s (%d bytes)", std::string("call.wav").c_str(), 42);
    _log.warning("fmt-check %s", std::filesystem::path("/tmp/x").c_str());
    cloud.error("fmt-check %.2f", 0.5);
    _log.critical("fmt-check %s", "end");
    std::istringstream lines(log_from("fmt-check 1"));
    const char* expected[][2] = {{"DEBUG", "fmt-check 1"},
                                 {"INFO", "fmt-check call.wav (42 bytes)"},
                                 {"WARNING", "fmt-check /tmp/x"},
                                 {"ERROR", "fmt-check 0.50"},
                                 {"CRITICAL", "fmt-check end"}};
    for (const auto& [level, message] : expected) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, LINE_START)) << line;
        EXPECT_EQ(m[1], level);
        EXPECT_EQ(line.substr(m.length()), message);
        EXPECT_EQ(line.find("quillora.cloud"), std::string::npos);
    }
}

TEST(LogFile, MultiLineMessageAndExceptionReportContinueOnFollowingLines) {
    _log.info("multi-line first\nsecond\nthird");
    EXPECT_NE(log_text().find("[INFO] multi-line first\nsecond\nthird\n"), std::string::npos);
    try {
        throw std::invalid_argument("bad value");
    } catch (...) {
        // No exception object is passed, so the call must stand inside the handler, where the
        // exception is still the current one.
        _log.exception("report-check %s", "failed");
    }
    EXPECT_NE(log_text().find("[ERROR] report-check failed\nstd::invalid_argument: bad value\n"), std::string::npos);
}

TEST(LogFile, RecordsFromManyThreadsNeverInterleave) {
    constexpr int THREADS = 8, RECORDS = 200;
    std::vector<std::thread> threads;
    const std::string padding(300, 'p');
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < RECORDS; ++i) _log.info("interleave-check %d %d %s", t, i, padding.c_str());
        });
    // Joining comes first, because the count below is exact and a late record would be missed.
    for (auto& t : threads) t.join();
    std::istringstream lines(log_text());
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        if (line.find("interleave-check") == std::string::npos) continue;
        ++seen;
        EXPECT_TRUE(std::regex_search(line, LINE_START)) << line;
        // The size test must come first: on a line shorter than the padding the subtraction would
        // wrap around.
        EXPECT_TRUE(line.size() > padding.size() && line.compare(line.size() - padding.size(), padding.size(), padding) == 0);
    }
    // 8 threads times 200 records make 1600, so a lost record fails the case as surely as a split
    // one.
    EXPECT_EQ(seen, THREADS * RECORDS);
}

TEST(BackgroundThreads, EscapingExceptionIsLoggedCriticalAndTheProcessGoesOn) {
    start_background_thread("probe-worker", [] { throw std::logic_error("worker broke"); });
    start_background_thread("odd-worker", [] { throw 42; });
    std::string text;
    // The threads give no handle to join, so the file is read again every 10 ms for up to 2 s. The
    // last text read is what the checks below judge.
    testing::eventually([&] {
        text = log_text();
        return text.find("worker broke") != std::string::npos && text.find("int: ") != std::string::npos;
    }, 2s, 10ms);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\[CRITICAL\] Uncaught exception \(thread probe-worker \(\d+\)\):\nstd::logic_error: worker broke\n)")))
        << text;
    // A thrown int has no message of its own, so the pattern stops after the type name.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[CRITICAL\] Uncaught exception \(thread odd-worker \(\d+\)\):\nint: )")));

    bool ran = false;
    // The plain bool is read right after the call, so the callable must have finished when
    // run_guarded returns.
    run_guarded("inline", [&] {
        ran = true;
        throw std::runtime_error("guarded");
    });
    EXPECT_TRUE(ran);
    EXPECT_NE(log_text().find("Uncaught exception (thread inline ("), std::string::npos);
}

TEST(DescribeException, GivesTypeAndMessage) {
    EXPECT_EQ(describe_exception(std::make_exception_ptr(std::out_of_range("idx"))), "std::out_of_range: idx");
    // An empty exception_ptr cannot be rethrown to learn its type, so it needs an answer of its
    // own.
    EXPECT_EQ(describe_exception(nullptr), "no exception");
}

}  // namespace
}  // namespace quillora::foundation
