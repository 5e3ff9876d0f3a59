#pragma once

#include <filesystem>

namespace quillora::backend {

// Copies a file byte for byte, replacing target, and gives the copy the source's access and
// modification times. Throws std::filesystem::filesystem_error on failure.
void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quillora::backend
