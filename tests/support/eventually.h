#pragma once

#include <chrono>
#include <thread>

namespace quillora::testing {

// Polls condition every `every` until it holds or limit has passed; answers whether it held. Tests
// wait on what they can observe with it, never on a fixed sleep.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace quillora::testing
