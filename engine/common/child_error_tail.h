#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/process.h"
#include "engine/common/temp_file.h"

namespace quillora::common {

// A child whose standard error goes to a private temporary file rather than a pipe, so nobody has
// to drain its chatter while it works; the file goes with the object on every path.
class ChildErrorTail {
public:
    // Makes <temporary folder>/<prefix>XXXXXX.txt; throws std::system_error when it cannot.
    explicit ChildErrorTail(std::string_view prefix);

    // Runs argv at the given niceness, input and output on the null device, to its end, the limit
    // or the stop request (then its whole group is killed). held_fd, when given, is kept open in the
    // child (SpawnOptions::held_fd). Answers as run_process: started, timed_out, stopped, exit_code, error.
    RunResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout, int niceness,
                  const Event* stop = nullptr, std::optional<int> held_fd = std::nullopt);

    // The last chars characters of the child's error output, undecodable bytes replaced. Throws
    // std::runtime_error when the file cannot be read.
    std::string error_tail(std::size_t chars) const;
    // The same as whole lines (utf8_last_lines), for a log that should not begin mid-word.
    std::string error_lines(std::size_t chars) const;

private:
    TempFile file_;
};

}  // namespace quillora::common
