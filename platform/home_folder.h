#pragma once

#include <filesystem>

namespace quillora::platform {

// The user's home folder: $HOME when set and not empty, else the account's home directory, else the
// working folder (std::filesystem::filesystem_error when even that is gone).
std::filesystem::path home_folder();

}  // namespace quillora::platform
