/*
 * Carries a signal from its handler to a background thread through a pipe: the handler only writes
 * the signal's number as one byte, and the thread reads it and runs on_signal. The thread shares
 * ownership of the state, so the pipe and the saved handlers outlive the watch if on_signal is
 * still running when it is destroyed. The handler finds the pipe through one process-wide
 * variable, so it serves one watch at a time.
 */
#include "engine/foundation/termination_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "engine/common/unique_fd.h"
#include "engine/foundation/threads.h"

namespace quillora::foundation {

namespace {

constexpr std::array<int, 3> WATCHED = {SIGINT, SIGTERM, SIGHUP};
// The one signal that may end the process while on_signal runs.
constexpr int FORCING = SIGINT;
// No signal has the number 0, so this byte cannot be mistaken for one.
constexpr unsigned char RELEASE = 0;

std::atomic<int> signal_pipe_fd{-1};

void on_watched_signal(int signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    if (const int fd = signal_pipe_fd.load(); fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

struct TerminationWatch::State {
    common::UniqueFd read_end, write_end;
    std::atomic<bool> triggered{false};
    std::array<struct sigaction, WATCHED.size()> previous{};

    void restore_previous(bool forcing_only = false) {
        for (std::size_t i = 0; i < WATCHED.size(); ++i)
            if (!forcing_only || WATCHED[i] == FORCING) ::sigaction(WATCHED[i], &previous[i], nullptr);
    }
};

TerminationWatch::TerminationWatch(std::function<void(int)> on_signal) : state_(std::make_shared<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    state_->read_end.reset(fds[0]);
    state_->write_end.reset(fds[1]);
    // Signals that come while on_signal runs are never read: a full pipe must not block the handler.
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make the signal pipe non-blocking");

    // Started before any handler is replaced: if this throws, the signals keep their handling.
    start_background_thread("signal-watch", [state = state_, on_signal = std::move(on_signal)] {
        unsigned char signal_byte = 0;
        while (true) {
            const ssize_t n = ::read(state->read_end.get(), &signal_byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || signal_byte == RELEASE) return;
            // A byte queued while on_signal ran is read after it returns and dropped here, so
            // on_signal runs once at most.
            if (state->triggered.exchange(true)) continue;
            state->restore_previous(true);
            on_signal(signal_byte);
            state->restore_previous();
        }
    });

    // Set before the handlers are installed, since a handler that finds -1 drops its signal.
    signal_pipe_fd = state_->write_end.get();
    struct sigaction action {};
    action.sa_handler = on_watched_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < WATCHED.size(); ++i) ::sigaction(WATCHED[i], &action, &state_->previous[i]);
}

TerminationWatch::~TerminationWatch() {
    // The handlers go back before the number is cleared, so a signal in between gets its previous
    // handling instead of being lost.
    state_->restore_previous();
    signal_pipe_fd = -1;
    // Wakes the thread from its read, so that it returns and gives up its share of the state.
    [[maybe_unused]] ssize_t ignored = ::write(state_->write_end.get(), &RELEASE, 1);
}

bool TerminationWatch::triggered() const { return state_->triggered; }

}  // namespace quillora::foundation
