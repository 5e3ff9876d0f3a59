#pragma once

#include <filesystem>

namespace quillora::app {

// The page folder: "ui" beside the program (foundation::APP_DIR, set by the engine's start-up).
std::filesystem::path ui_dir();

}  // namespace quillora::app
