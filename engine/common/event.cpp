/*
 * Keeps one flag under a mutex; it stays set until cleared, so a late waiter returns at once.
 */
#include "engine/common/event.h"

#include <chrono>

namespace quillora::common {

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        flag_ = true;
    }
    changed_.notify_all();
}

void Event::clear() {
    std::lock_guard lock(mutex_);
    flag_ = false;
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return flag_;
}

bool Event::wait_for(double seconds) const {
    std::unique_lock lock(mutex_);
    if (seconds <= 0) return flag_;
    // The predicate is rechecked under the lock, so a spurious wakeup does not end the wait.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return flag_; });
}

}  // namespace quillora::common
