#pragma once

#include <filesystem>

namespace quillora::common {

// Copies source over target with its content, permission bits and access and modification times, through
// a temporary file beside target that then takes its place: target is never left half written.
// Throws std::system_error / std::filesystem::filesystem_error on failure.
void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quillora::common
