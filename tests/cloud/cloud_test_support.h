/*
 * Declares the helpers with which tests put a file on disk and read it whole again.
 */
#pragma once

#include <filesystem>
#include <string>

namespace quillora::testing {

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace quillora::testing
