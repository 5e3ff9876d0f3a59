#include "backend/preparation.h"

#include <filesystem>
#include <exception>

#include "engine/common/user_folder.h"

namespace quillora::backend {

void prepare_backend() {
    try {
        const auto base = common::user_data_dir_from_environment();
        std::filesystem::create_directories(base / "recordings");
        std::filesystem::create_directories(base / "recaps");
        FLASK_AVAILABLE = true;
        FLASK_IMPORT_ERROR.clear();
    } catch (const std::exception& e) {
        flask_backend.reset();
        FLASK_AVAILABLE = false;
        FLASK_IMPORT_ERROR = std::string("filesystem_error: ") + e.what();
    }
}

}  // namespace quillora::backend
