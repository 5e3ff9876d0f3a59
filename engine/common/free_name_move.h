#pragma once

#include <filesystem>
#include <string>

namespace quillora::common {

// Moves the file at from (a name in the same file system) to folder/(stem + extension), or, when that
// name is taken, to stem + "-2" + extension, "-3", and so on; a file already there is never replaced.
// Answers the path it now has. Throws std::system_error when it cannot be moved.
std::filesystem::path move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& folder,
                                        const std::string& stem, const std::string& extension);

}  // namespace quillora::common
