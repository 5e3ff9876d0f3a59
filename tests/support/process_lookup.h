#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quillora::testing
