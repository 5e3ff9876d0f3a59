/*
 * Checks that a wait on an Event answers false at its time limit and true once another thread sets
 * it, and that clear undoes set.
 */
#include "engine/common/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillora::common {
namespace {

TEST(Event, WaitsUntilSetOrTimesOut) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait_for(0.1));
    // Ten milliseconds of slack allow for a wait that ends slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.set();
    });
    EXPECT_TRUE(event.wait_for(10));
    setter.join();
    EXPECT_TRUE(event.is_set());
    event.clear();
    EXPECT_FALSE(event.is_set());
}

}  // namespace
}  // namespace quillora::common
