/*
 * Counts a connection before its thread starts and uncounts it when its task ends, so shutdown()
 * cannot miss one that is still starting.
 */
#include "engine/common/guarded_http/connection_threads.h"

#include "engine/foundation/threads.h"

namespace quillora::common {

ConnectionThreads::ConnectionThreads() : count_(std::make_shared<Count>()) {}

void ConnectionThreads::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lock(count_->mutex);
        ++count_->running;
    }
    // The task shares ownership of the count, which thus outlives this queue if need be. Finished
    // is built only when the task runs, so a failed thread start leaves the count right for the
    // fallback below.
    auto task = [count = count_, fn = std::move(fn)] {
        struct Finished {
            Count& count;
            ~Finished() {
                std::lock_guard lock(count.mutex);
                --count.running;
                count.idle.notify_all();
            }
        } finished{*count};
        fn();
    };
    try {
        foundation::start_background_thread("backend-request", task);
    } catch (const std::exception&) {
        // No thread to be had: serve this connection on the accepting thread rather than drop it.
        foundation::run_guarded("backend-request", task);
    }
}

void ConnectionThreads::shutdown() {
    std::unique_lock lock(count_->mutex);
    count_->idle.wait(lock, [this] { return count_->running == 0; });
}

}  // namespace quillora::common
