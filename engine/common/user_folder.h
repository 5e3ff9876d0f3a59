#pragma once

#include <filesystem>

namespace quillora::common {

// The per-user folder: $APPDATA when set and not empty, else the home folder, joined with "Quillora".
// The extension backend computes it before the foundation exists, so the rule lives here.
std::filesystem::path user_data_dir_from_environment();

// The user's home folder: $HOME when set and not empty, else the account's home directory.
std::filesystem::path home_folder();

}  // namespace quillora::common
