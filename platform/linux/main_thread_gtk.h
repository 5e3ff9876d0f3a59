#pragma once

#include <functional>
#include <future>
#include <memory>

namespace quillora::platform::gtk {

// Runs fn on the thread of GLib's default main context (the window's event thread) when its loop
// next turns, after everything posted before it; never on the calling thread. Exceptions of fn are
// swallowed.
void post_to_main_thread(std::function<void()> fn);

// Runs fn on the window's event thread and waits for its answer; rethrows what fn throws. Never
// call it from the event thread itself (it would wait for itself).
template <class T>
T call_on_main_thread(std::function<T()> fn) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post_to_main_thread([promise, fn = std::move(fn)] {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return answer.get();
}

}  // namespace quillora::platform::gtk
