#include "engine/common/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
constexpr std::size_t CHILD_STACK_BYTES = 64 * 1024;
// When neither close_range nor /proc serves, every number below the descriptor limit is closed; an
// unknown or larger limit stands for the kernel's default largest (fs.nr_open).
constexpr rlim_t LARGEST_DESCRIPTOR_LIMIT = 1024 * 1024;

// ThreadSanitizer keeps its own books in the process's memory and updates them in every call it
// watches, the child's too: a child that shares our memory would write into the parent's. Under it
// the child gets a copy of our memory instead, at the cost of a fork's page copying.
#if defined(__SANITIZE_THREAD__)
constexpr int CHILD_SHARES_OUR_MEMORY = 0;
#else
constexpr int CHILD_SHARES_OUR_MEMORY = CLONE_VM;
#endif

struct Pipe {
    UniqueFd read_end, write_end;
};

// One int that the child and this process both see, whether or not the child shares our memory.
class SharedWord {
public:
    SharedWord()
        : word_(static_cast<int*>(::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        if (word_ == MAP_FAILED) throw_errno(errno, "cannot map a shared page");
        *word_ = 0;
    }
    ~SharedWord() { ::munmap(word_, sizeof(int)); }
    SharedWord(const SharedWord&) = delete;
    SharedWord& operator=(const SharedWord&) = delete;
    int* get() const { return word_; }

private:
    int* word_;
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

namespace {

// What the child does between the clone and the exec, prepared beforehand: it shares this
// process's memory until the exec, so it makes system calls only.
struct ChildSetup {
    struct Redirect {
        int target;         // 0, 1 or 2
        int fd = -1;        // duplicated onto target when >= 0
        const char* file;   // else opened onto target
        int flags = 0;
    };
    const char* program = nullptr;  // a path
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    Redirect redirects[3]{};
    const char* cwd = nullptr;
    int held_fd = -1;  // kept as descriptor 3
    int niceness = 0;
    pid_t parent = 0;
    int* error = nullptr;  // errno of the step that failed before the exec (a SharedWord)
};

[[noreturn]] void child_failed(ChildSetup& setup) {
    *setup.error = errno ? errno : ECHILD;
    _exit(127);
}

// The number a /proc/self/fd entry names, or -1 for "." and "..".
int descriptor_named(const char* name) {
    if (*name == '\0') return -1;
    int fd = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return -1;
        fd = fd * 10 + (*name - '0');
    }
    return fd;
}

// Closes each descriptor from lowest up that /proc/self/fd lists; false when it cannot be read.
bool close_listed_descriptors(int lowest) {
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    alignas(dirent64) char entries[2048];
    bool read_whole = true;
    for (ssize_t got; (got = ::getdents64(folder, entries, sizeof entries)) != 0;) {
        if (got < 0) {
            read_whole = false;
            break;
        }
        // The listing goes by descriptor number, so closing the ones already listed moves nothing.
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const int fd = descriptor_named(entry->d_name);
            if (fd >= lowest && fd != folder) ::close(fd);
        }
    }
    ::close(folder);
    return read_whole;
}

// In the child before the exec: system calls only. close_range is refused by kernels before 5.9 and
// by some seccomp filters; the child must not keep our descriptors all the same.
void close_descriptors_from(int lowest) {
    if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
    if (close_listed_descriptors(lowest)) return;
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min(limit.rlim_cur, LARGEST_DESCRIPTOR_LIMIT)
                                                               : LARGEST_DESCRIPTOR_LIMIT;
    for (rlim_t fd = static_cast<rlim_t>(lowest); fd < end; ++fd) ::close(static_cast<int>(fd));
}

int child_main(void* arg) {
    ChildSetup& setup = *static_cast<ChildSetup*>(arg);
    // Every handler of ours goes (the child shares our memory until the exec) and SIGPIPE, ignored
    // here, is the default again; glibc refuses its own internal signals, which is as it should be.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < _NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    // Ends with us: a program killed or crashed leaves no ffmpeg running. The signal follows the
    // thread that made the child, which waits for it (run_process, the recorders' threads).
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) child_failed(setup);
    if (::getppid() != setup.parent) _exit(127);
    if (::setpgid(0, 0) != 0) child_failed(setup);
    for (const auto& r : setup.redirects) {
        if (r.fd >= 0) {
            if (r.fd == r.target ? ::fcntl(r.target, F_SETFD, 0) != 0 : ::dup2(r.fd, r.target) < 0) child_failed(setup);
            continue;
        }
        const int fd = ::open(r.file, r.flags, 0644);
        if (fd < 0) child_failed(setup);
        if (fd != r.target) {
            if (::dup2(fd, r.target) < 0) child_failed(setup);
            ::close(fd);
        }
    }
    if (setup.cwd && ::chdir(setup.cwd) != 0) child_failed(setup);
    if (setup.held_fd >= 0 && (setup.held_fd == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(setup.held_fd, 3) < 0))
        child_failed(setup);
    close_descriptors_from(setup.held_fd >= 0 ? 4 : 3);
    // Below-normal priority is the child's own; it cannot raise ours back.
    if (setup.niceness != 0) ::setpriority(PRIO_PROCESS, 0, setup.niceness);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.program, setup.argv, setup.envp);
    child_failed(setup);
}

// The program a name stands for: itself when it holds a "/", else the first executable file of that
// name in PATH's folders.
std::optional<std::string> program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace

Child Child::spawn(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty())
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "no program to start");
    const std::optional<std::string> program = program_path(options.argv[0]);
    if (!program) throw_errno(ENOENT, "cannot start " + options.argv[0]);

    ChildSetup setup;
    Pipe in, out, err;
    const auto redirect = [&](StreamMode mode, int target, Pipe& pipe, const std::filesystem::path& file) {
        ChildSetup::Redirect& r = setup.redirects[target];
        r.target = target;
        switch (mode) {
            case StreamMode::Inherit:
                r.fd = target;
                break;
            case StreamMode::Pipe:
                pipe = make_pipe();
                r.fd = target == 0 ? pipe.read_end.get() : pipe.write_end.get();
                break;
            case StreamMode::File:
                if (target != 0 && !file.empty()) {
                    r.file = file.c_str();
                    r.flags = O_WRONLY | O_CREAT | O_TRUNC;
                    break;
                }
                [[fallthrough]];
            case StreamMode::Null:
                r.file = "/dev/null";
                r.flags = target == 0 ? O_RDONLY : O_WRONLY;
                break;
        }
    };
    redirect(options.stdin_mode, 0, in, {});
    redirect(options.stdout_mode, 1, out, options.stdout_file);
    redirect(options.stderr_mode, 2, err, options.stderr_file);

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (!is_removed_from_environment(*e, options.unset_env)) envp.push_back(*e);
    envp.push_back(nullptr);
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();
    setup.program = program->c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.cwd = options.cwd ? cwd.c_str() : nullptr;
    setup.held_fd = options.held_fd.value_or(-1);
    setup.niceness = options.niceness;
    setup.parent = ::getpid();
    const SharedWord error;
    setup.error = error.get();

    // The child runs on a stack of its own in our memory, and this thread waits until it has run
    // the program (or failed to), as posix_spawn does; no handler of ours may run in it meanwhile.
    std::vector<char> stack(CHILD_STACK_BYTES);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(child_main, stack.data() + stack.size(), CHILD_SHARES_OUR_MEMORY | CLONE_VFORK | SIGCHLD,
                              &setup);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) throw_errno(clone_error, "cannot start " + options.argv[0]);
    if (*error.get() != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw_errno(*error.get(), "cannot start " + options.argv[0]);
    }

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
