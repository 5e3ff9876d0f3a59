#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora::testing {

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// What the log file gained since the object was made.
class LogWatch {
public:
    LogWatch();
    std::string text() const;

private:
    std::uintmax_t start_ = 0;
};

}  // namespace quillora::testing
