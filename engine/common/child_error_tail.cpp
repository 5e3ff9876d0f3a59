/*
 * Runs a child with its standard error sent to one temporary file, then reads that file back as
 * text cut to a length. The path in file_ is all that links run() to the two readers, so they are
 * of use once it has returned.
 */
#include "engine/common/child_error_tail.h"

#include <filesystem>

#include "engine/common/utf8_lossy.h"

namespace quillora::common {

ChildErrorTail::ChildErrorTail(std::string_view prefix)
    : file_(std::filesystem::temp_directory_path(), prefix, ".txt", "") {}

RunResult ChildErrorTail::run(std::vector<std::string> argv, std::chrono::milliseconds timeout, int niceness,
                              const Event* stop, std::optional<int> held_fd) {
    // Options not set here keep the defaults of SpawnOptions.
    SpawnOptions options;
    options.argv = std::move(argv);
    options.stderr_mode = StreamMode::File;
    options.stderr_file = file_.path();
    options.niceness = niceness;
    options.held_fd = held_fd;
    return run_process(std::move(options), timeout, std::nullopt, stop);
}

std::string ChildErrorTail::error_tail(std::size_t chars) const {
    return utf8_last_chars(read_file_lossy(file_.path()), chars);
}

std::string ChildErrorTail::error_lines(std::size_t chars) const {
    return utf8_last_lines(read_file_lossy(file_.path()), chars);
}

}  // namespace quillora::common
