/*
 * Joins the path on each call, without checking that it exists.
 */
#include "app/ui_folder.h"

#include "engine/foundation/paths.h"

namespace quillora::app {

std::filesystem::path ui_dir() { return foundation::APP_DIR / "ui"; }

}  // namespace quillora::app
