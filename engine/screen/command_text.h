#pragma once

#include <string>
#include <vector>

namespace quillora::screen {

// A command's arguments joined by single blanks, unquoted, for log lines.
inline std::string joined_arguments(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace quillora::screen
