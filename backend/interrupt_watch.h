#pragma once

#include <functional>
#include <memory>

namespace quillora::backend {

// Turns Ctrl+C (SIGINT) into a call of on_interrupt on a background thread, where it may do what a
// signal handler may not. While the object lives the signal no longer ends the process; the
// previous handling comes back when it goes.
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
