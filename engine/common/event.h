#pragma once

#include <condition_variable>
#include <mutex>

namespace quillora::common {

// A thread-safe flag that threads can set, clear, test and wait for (with a time limit). Every member
// takes `mutex_`, a leaf lock; wait_for lets it go while it waits.
class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    // Blocks until the flag is set or seconds have passed; answers whether it is set.
    bool wait_for(double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool flag_ = false;
};

// Sets an event when it goes, however its scope ends.
class SetOnExit {
public:
    explicit SetOnExit(Event& event) : event_(event) {}
    ~SetOnExit() { event_.set(); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

private:
    Event& event_;
};

}  // namespace quillora::common
