#pragma once

#include <chrono>

namespace quillora::common {

// The one process-wide monotonic clock, in seconds. The audio recorder's timeline origin, the screen
// recorders' first-frame times and every pause instant are readings of it.
inline double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace quillora::common
