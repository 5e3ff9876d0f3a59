#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/event.h"

namespace quillora::common {

// The one way this program starts another program: an argv array run without a shell (as
// posix_spawn does, with a vfork-style clone), in a process group of its own, every other descriptor
// closed, OPENAI_API_KEY (and any name in unset_env) removed from its environment. The child gets
// SIGTERM when the thread that started it ends, which is when the program ends as long as that
// thread waits for it (run_process, the screen recorder's thread): start a child on the thread that
// waits for it, never on one that ends before the child should.

enum class StreamMode { Null, Inherit, Pipe, File };

struct SpawnOptions {
    std::vector<std::string> argv;                 // argv[0] is a path or a name looked up on PATH
    StreamMode stdin_mode = StreamMode::Null;      // Pipe: write with Child::write_stdin
    StreamMode stdout_mode = StreamMode::Null;     // Pipe: read with Child::stdout_fd / run_process
    StreamMode stderr_mode = StreamMode::Null;
    std::filesystem::path stdout_file;             // for StreamMode::File (created/truncated)
    std::filesystem::path stderr_file;
    int niceness = 0;                              // e.g. 10 for below-normal priority
    std::vector<std::string> unset_env;            // removed from the child's environment
    std::optional<std::filesystem::path> cwd;
    // A descriptor the child keeps as its descriptor 3, such as an in-use mark (in_use_mark.h) that
    // must hold for as long as the child lives, the parent's death included.
    std::optional<int> held_fd;
};

class Child {
public:
    // Starts the child; throws std::system_error when it cannot be started.
    static Child spawn(const SpawnOptions& options);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // a child still running is killed with its group and reaped

    int pid() const { return pid_; }
    int stdin_fd() const { return stdin_fd_; }     // -1 unless piped
    int stdout_fd() const { return stdout_fd_; }   // -1 unless piped
    int stderr_fd() const { return stderr_fd_; }

    bool write_stdin(std::string_view data);       // false when the pipe is closed or broken
    void close_stdin();

    // Waits up to timeout; the exit code when it ended (128 + signal when killed by one).
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    int wait();
    bool running();
    // Sends sig (SIGKILL by default) to the child's whole process group.
    void kill_group(int sig = 9);

private:
    Child() = default;
    void release();
    int pid_ = -1;
    int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
    std::optional<int> exit_code_;
};

struct RunResult {
    bool started = false;     // false: spawn failed (error holds why)
    bool timed_out = false;   // the limit passed and the whole group was killed
    bool stopped = false;     // the stop request came and the whole group was killed
    int exit_code = -1;
    std::string out;          // captured standard output (when piped)
    std::string err;          // captured standard error (when piped)
    std::string error;        // why it did not start
};

// Runs a child to its end or its time limit (then kills its group). stdin_data, when given, is
// written to its standard input, which is then closed. stdout/stderr Pipe modes are captured.
// When stop is given and becomes set (before or during the run), the child's group is killed
// within a tenth of a second and the result says stopped.
RunResult run_process(SpawnOptions options, std::chrono::milliseconds timeout,
                      const std::optional<std::string>& stdin_data = std::nullopt, const Event* stop = nullptr);

}  // namespace quillora::common
