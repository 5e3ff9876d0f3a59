#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::testing {

// The ids of this process's threads whose name (at most 15 characters, as threads.h gives it)
// begins with prefix.
inline std::vector<pid_t> threads_named(std::string_view prefix) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(entry.path() / "comm");
        std::string name;
        if (std::getline(in, name) && name.starts_with(prefix.substr(0, 15)))
            found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return found;
}

// Whether the thread is asleep in a futex wait (a mutex, a condition): read from the kernel's own
// record of the system call it is in.
inline bool thread_waits_on_futex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number) && number == SYS_futex;
}

}  // namespace quillora::testing
