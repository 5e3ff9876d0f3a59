#include "backend/preparation.h"

#include <exception>

#include "backend/backend.h"
#include "engine/common/user_folder.h"
#include "engine/foundation/log.h"

namespace quillora::backend {

void prepare_backend() {
    try {
        flask_backend = std::make_shared<Backend>(common::user_data_dir_from_environment());
        FLASK_AVAILABLE = true;
        FLASK_IMPORT_ERROR.clear();
    } catch (...) {
        flask_backend.reset();
        FLASK_AVAILABLE = false;
        FLASK_IMPORT_ERROR = foundation::describe_exception(std::current_exception());
    }
}

}  // namespace quillora::backend
