#include "engine/common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/common/errno_error.h"
#include "engine/common/unique_fd.h"

extern char** environ;

namespace quillora::common {

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's structures, released whatever happens.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct Pipe {
    UniqueFd read_end, write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot make a pipe");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool is_removed_from_environment(std::string_view entry, const std::vector<std::string>& unset_env) {
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == "OPENAI_API_KEY") return true;
    return std::find(unset_env.begin(), unset_env.end(), name) != unset_env.end();
}

int decode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

Child Child::spawn(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty())
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "no program to start");

    SpawnActions spawn;
    Pipe in, out, err;
    const auto redirect = [&](StreamMode mode, int target, Pipe& pipe, const std::filesystem::path& file) {
        switch (mode) {
            case StreamMode::Inherit:
                break;
            case StreamMode::Pipe:
                pipe = make_pipe();
                posix_spawn_file_actions_adddup2(&spawn.actions,
                                                 target == 0 ? pipe.read_end.get() : pipe.write_end.get(), target);
                break;
            case StreamMode::File:
                if (target != 0 && !file.empty()) {
                    posix_spawn_file_actions_addopen(&spawn.actions, target, file.c_str(),
                                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    break;
                }
                [[fallthrough]];
            case StreamMode::Null:
                posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null",
                                                 target == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
        }
    };
    redirect(options.stdin_mode, 0, in, {});
    redirect(options.stdout_mode, 1, out, options.stdout_file);
    redirect(options.stderr_mode, 2, err, options.stderr_file);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&spawn.actions, options.cwd->c_str());
    if (options.held_fd) posix_spawn_file_actions_adddup2(&spawn.actions, *options.held_fd, 3);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, options.held_fd ? 4 : 3);

    // Own process group (so a time-out can kill grandchildren too), default signal handling (this
    // process ignores SIGPIPE, which a child would otherwise inherit) and no blocked signals.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&spawn.attr, 0);
    posix_spawnattr_setsigdefault(&spawn.attr, &all);
    posix_spawnattr_setsigmask(&spawn.attr, &none);

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (!is_removed_from_environment(*e, options.unset_env)) envp.push_back(*e);
    envp.push_back(nullptr);

    pid_t pid = -1;
    const bool search_path = options.argv[0].find('/') == std::string::npos;
    const auto start = [&] {
        return search_path ? posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attr, argv.data(), envp.data())
                           : posix_spawn(&pid, argv[0], &spawn.actions, &spawn.attr, argv.data(), envp.data());
    };
    int rc = 0;
    if (options.niceness == 0) {
        rc = start();
    } else {
        // A child inherits the niceness of the thread that starts it. Renicing it after the start
        // would leave a moment in which it runs at ours, so a throw-away thread takes the niceness
        // (which this process could not undo) and starts it.
        std::thread starter([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), options.niceness);
            rc = start();
        });
        starter.join();
    }
    if (rc != 0) throw_errno(rc, "cannot start " + options.argv[0]);

    Child child;
    child.pid_ = pid;
    child.stdin_fd_ = in.write_end.release();
    child.stdout_fd_ = out.read_end.release();
    child.stderr_fd_ = err.read_end.release();
    return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() {
    if (pid_ > 0 && !exit_code_) {
        kill_group(SIGKILL);
        wait();
    }
    for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    pid_ = -1;
}

bool Child::write_stdin(std::string_view data) {
    if (stdin_fd_ < 0) return false;
    while (!data.empty()) {
        const ssize_t n = ::write(stdin_fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{stdin_fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) return false;  // EPIPE: SIGPIPE is ignored process-wide
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Child::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
    if (exit_code_ || pid_ <= 0) return exit_code_;
    const auto deadline = Clock::now() + timeout;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exit_code_ = decode_wait_status(status);
            return exit_code_;
        }
        if (r < 0 && errno != EINTR) {
            exit_code_ = -1;  // reaped elsewhere; nothing more to learn
            return exit_code_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(pause, left));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
}

int Child::wait() {
    while (!exit_code_ && pid_ > 0) wait_for(std::chrono::hours(24));
    return exit_code_.value_or(-1);
}

bool Child::running() { return pid_ > 0 && !wait_for(std::chrono::milliseconds(0)); }

void Child::kill_group(int sig) {
    if (pid_ > 0) ::killpg(pid_, sig);
}

namespace {
constexpr auto STOP_CHECK = std::chrono::milliseconds(100);
}  // namespace

RunResult run_process(SpawnOptions options, std::chrono::milliseconds timeout,
                      const std::optional<std::string>& stdin_data, const Event* stop) {
    RunResult result;
    if (stdin_data) options.stdin_mode = StreamMode::Pipe;
    std::optional<Child> child;
    try {
        child.emplace(Child::spawn(options));
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    result.started = true;
    const auto deadline = Clock::now() + timeout;

    // Feed standard input and drain both outputs together, so a child that fills one pipe while we
    // wait on another never stalls.
    std::string_view pending_in = stdin_data ? std::string_view(*stdin_data) : std::string_view();
    int in_fd = child->stdin_fd();
    if (in_fd >= 0) {
        ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
        if (pending_in.empty()) {
            child->close_stdin();
            in_fd = -1;
        }
    }
    struct Sink {
        int fd;
        std::string* text;
    };
    std::vector<Sink> sinks;
    if (child->stdout_fd() >= 0) sinks.push_back({child->stdout_fd(), &result.out});
    if (child->stderr_fd() >= 0) sinks.push_back({child->stderr_fd(), &result.err});

    const auto stop_requested = [stop] { return stop && stop->is_set(); };
    // Waits are cut into slices short enough to notice a stop request in time.
    const auto slice = [stop](std::chrono::milliseconds left) {
        return std::min(left, stop ? STOP_CHECK : std::chrono::milliseconds(1000));
    };
    bool expired = false;
    while ((in_fd >= 0 || !sinks.empty()) && !stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            expired = true;
            break;
        }
        std::vector<pollfd> polled;
        if (in_fd >= 0) polled.push_back({in_fd, POLLOUT, 0});
        for (const auto& s : sinks) polled.push_back({s.fd, POLLIN, 0});
        const int n = ::poll(polled.data(), polled.size(), static_cast<int>(slice(left).count()));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        size_t k = 0;
        if (in_fd >= 0) {
            if (polled[k].revents) {
                const ssize_t w = ::write(in_fd, pending_in.data(), pending_in.size());
                if (w > 0) pending_in.remove_prefix(static_cast<size_t>(w));
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending_in.empty()) {
                    child->close_stdin();
                    in_fd = -1;
                }
            }
            ++k;
        }
        std::vector<Sink> still_open;
        for (const auto& s : sinks) {
            const pollfd& p = polled[k++];
            bool open = true;
            if (p.revents) {
                char buf[65536];
                const ssize_t r = ::read(s.fd, buf, sizeof buf);
                if (r > 0) s.text->append(buf, static_cast<size_t>(r));
                else if (r == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
            }
            if (open) still_open.push_back(s);
        }
        sinks = std::move(still_open);
    }

    while (!expired && !stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (auto code = child->wait_for(std::max(slice(left), std::chrono::milliseconds(0)))) {
            result.exit_code = *code;
            return result;
        }
        expired = left <= slice(left);
    }
    (expired ? result.timed_out : result.stopped) = true;
    child->kill_group(SIGKILL);
    result.exit_code = child->wait();
    return result;
}

}  // namespace quillora::common
