#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/eventually.h"

namespace quillora::testing {

// A running process with an argument that contains text (a child of the code under test, found by
// the file it works on), if there is one.
inline std::optional<pid_t> process_with_argument_containing(std::string_view text) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        try {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string cmdline(std::istreambuf_iterator<char>(in), {});
            if (cmdline.find(text) != std::string::npos) return static_cast<pid_t>(std::stol(name));
        } catch (const std::exception&) {
            // The process ended while being read.
        }
    }
    return std::nullopt;
}

// The same, waited for up to limit: a child that the code under test starts on its own time.
inline std::optional<pid_t> wait_for_process_with_argument_containing(std::string_view text,
                                                                      std::chrono::milliseconds limit) {
    std::optional<pid_t> found;
    eventually([&] { return (found = process_with_argument_containing(text)).has_value(); }, limit);
    return found;
}

// Whether a process is gone, or only a zombie that its new parent has yet to reap.
inline bool process_gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const auto close = stat.rfind(')');  // the name before it may hold blanks and parentheses
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// The living children of parent whose name (at most 15 characters, as the kernel keeps it) begins
// with name.
inline std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat(std::istreambuf_iterator<char>(in), {});
        // "<pid> (<name>) <state> <ppid> ...": the name may hold blanks and parentheses.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open || stat.size() < close + 5) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const char state = stat[close + 2];
        long ppid = -1;
        try {
            ppid = std::stol(stat.substr(close + 4));
        } catch (const std::exception&) {
            continue;
        }
        if (ppid == parent && state != 'Z' && comm.starts_with(name.substr(0, 15)))
            found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

}  // namespace quillora::testing
