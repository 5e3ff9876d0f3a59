#pragma once

#include <functional>
#include <memory>

namespace quillora::foundation {

// Turns the signals that ask the program to end (SIGINT from Ctrl+C, SIGTERM from a logout or a
// shutdown, SIGHUP from a closed terminal) into one call of on_signal(signal) on a background
// thread, where it may do what a signal handler may not (save a call, stop a service). Until the
// first of them the three no longer end the process. From then on SIGINT has its previous handling
// back, so that a second Ctrl+C ends a shutdown that hangs; SIGTERM and SIGHUP, which a logout sends
// one after the other, are ignored until on_signal returns, and have their previous handling back
// after it.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void(int signal)> on_signal);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    bool triggered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quillora::foundation
