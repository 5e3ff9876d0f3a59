#pragma once

#include <filesystem>

namespace quillora::common {

// Copies source over target with its content, permission bits and access and modification times, through
// a temporary file beside target (partial_file.h) that then takes its place: target is never left half
// written. Throws std::system_error / std::filesystem::filesystem_error on failure.
void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves source onto target with its times: a rename within one file system, else a copy as above
// followed by the removal of source. Throws as copy_file_with_times; source stays when the copy fails.
void move_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quillora::common
