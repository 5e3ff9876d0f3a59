#pragma once

#include <functional>
#include <memory>

namespace quillora::backend {

// Turns Ctrl+C (SIGINT) into a call of on_interrupt on a background thread, where it may do what a
// signal handler may not. Until the first Ctrl+C the signal no longer ends the process; from then
// on the previous handling is back, so that a second Ctrl+C ends a shutdown that hangs.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> on_interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quillora::backend
