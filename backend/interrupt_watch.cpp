/*
 * Moves the work of a SIGINT out of the signal handler with a pipe: the handler writes one byte,
 * and a background thread blocked in read() receives it and runs the callback. The handler finds
 * the pipe through one global descriptor, so it serves a single watch at a time.
 */
#include "backend/interrupt_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "engine/common/unique_fd.h"
#include "engine/foundation/threads.h"

namespace quillora::backend {

namespace {

constexpr char INTERRUPT = 'i';
constexpr char RELEASE = 'r';

std::atomic<int> interrupt_pipe_fd{-1};

void on_sigint(int) {
    // write() may change errno, and the signal can arrive between a failed call and the
    // interrupted code's look at errno.
    const int saved_errno = errno;
    if (const int fd = interrupt_pipe_fd.load(); fd >= 0) {
        [[maybe_unused]] ssize_t ignored = ::write(fd, &INTERRUPT, 1);
    }
    errno = saved_errno;
}

}  // namespace

struct InterruptWatch::State {
    common::UniqueFd read_end, write_end;
    std::atomic<bool> interrupted{false};
    struct sigaction previous {};
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : state_(std::make_shared<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    state_->read_end.reset(fds[0]);
    state_->write_end.reset(fds[1]);

    // The thread holds its own share of State, because it may outlive the watch.
    foundation::start_background_thread("ctrl-c-watch", [state = state_, on_interrupt = std::move(on_interrupt)] {
        char signal_byte = 0;
        while (true) {
            const ssize_t n = ::read(state->read_end.get(), &signal_byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || signal_byte == RELEASE) return;
            // A second SIGINT can still write a byte before the previous handling is back; it must
            // not run the callback twice.
            if (state->interrupted.exchange(true)) continue;
            ::sigaction(SIGINT, &state->previous, nullptr);
            on_interrupt();
        }
    });

    // Set before the handler is installed, else an early SIGINT would find -1 and be lost.
    interrupt_pipe_fd = state_->write_end.get();
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &state_->previous);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &state_->previous, nullptr);
    interrupt_pipe_fd = -1;
    // Wakes the thread so that it ends. The destructor does not wait for it.
    [[maybe_unused]] ssize_t ignored = ::write(state_->write_end.get(), &RELEASE, 1);
}

bool InterruptWatch::interrupted() const { return state_->interrupted; }

}  // namespace quillora::backend
