/*
 * Spreads the indexes of a loop over the calling thread and its helpers, which all draw the next
 * index from one shared counter until it runs out or a failure stops them. The caller works too,
 * then waits for the helpers to end and rethrows the kept failure, if there is one.
 */
#include "engine/foundation/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "engine/foundation/threads.h"

namespace quillora::foundation {

namespace {

// What the threads of one run share; it lives on the caller's stack until every helper has ended.
struct Run {
    std::size_t count;
    const std::function<void(std::size_t)>& body;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failed;
    std::mutex lock;
    std::condition_variable helper_ended;
    unsigned helpers_running = 0;
    std::exception_ptr failure;  // the one of first_failed

    Run(std::size_t n, const std::function<void(std::size_t)>& fn) : count(n), body(fn), first_failed(n) {}

    void take_turns() {
        // Indexes are handed out in rising order, so when 5 fails, 0 to 4 are already taken and
        // still run; that is how the lowest failure is found. first_failed equal to count means no
        // failure.
        for (std::size_t i = next++; i < count && i < first_failed.load(); i = next++) {
            try {
                body(i);
            } catch (...) {
                std::lock_guard guard(lock);
                if (i < first_failed.load()) {
                    first_failed = i;
                    failure = std::current_exception();
                }
            }
        }
    }
};

}  // namespace

void parallel_for(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& body) {
    Run run(count, body);
    // The caller takes a share itself, so 3 indexes with 8 workers start 2 helpers, and 0 or 1
    // start none.
    const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(workers, count > 0 ? count - 1 : 0));
    for (unsigned w = 0; w < helpers; ++w) {
        {
            std::lock_guard guard(run.lock);
            // Counted before the thread starts, or the caller could find zero and leave while a
            // helper still uses run.
            ++run.helpers_running;
        }
        try {
            start_background_thread("parallel_for", [&run] {
                run.take_turns();
                std::lock_guard guard(run.lock);
                --run.helpers_running;
                // Notified under the lock, so the caller cannot leave its wait and destroy the
                // condition variable during this call.
                run.helper_ended.notify_all();
            });
        } catch (...) {
            // No more threads to be had: the ones started and this one share the work.
            std::lock_guard guard(run.lock);
            --run.helpers_running;
            break;
        }
    }
    run.take_turns();
    std::unique_lock guard(run.lock);
    run.helper_ended.wait(guard, [&run] { return run.helpers_running == 0; });
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace quillora::foundation
