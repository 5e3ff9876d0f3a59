#pragma once

#include <filesystem>

namespace quillora::common {

// The per-user folder: $APPDATA when set and not empty, else the home folder, joined with "Quillora".
// The extension backend computes it before the foundation exists, so the rule lives here.
std::filesystem::path user_data_dir_from_environment();

}  // namespace quillora::common
