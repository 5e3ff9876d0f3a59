/*
 * Builds the one Backend and records in shared variables whether that worked. Success and failure
 * each set all three of them, so a repeated call leaves nothing over from the one before. A folder
 * failure also leaves a sentence of advice, which service_unavailable_advice() prefers to its
 * general one.
 */
#include "backend/preparation.h"

#include <exception>
#include <filesystem>
#include <string>

#include "backend/backend.h"
#include "engine/common/user_folder.h"
#include "engine/foundation/log.h"

namespace quillora::backend {

namespace {

// What the user can do about the last failure of prepare_backend; "" when it did not fail on a folder.
std::string folder_advice;

}  // namespace

void prepare_backend() {
    folder_advice.clear();
    try {
        flask_backend = std::make_shared<Backend>(common::user_data_dir_from_environment());
        FLASK_AVAILABLE = true;
        FLASK_IMPORT_ERROR.clear();
    } catch (...) {
        flask_backend.reset();
        FLASK_AVAILABLE = false;
        FLASK_IMPORT_ERROR = foundation::describe_exception(std::current_exception());
        // Rethrows the exception being handled to sort it by type: a filesystem_error names the
        // folder in path1(), while other kinds leave folder_advice empty.
        try {
            throw;
        } catch (const std::filesystem::filesystem_error& e) {
            folder_advice = "The folder " + e.path1().string() + " could not be created (" + e.code().message() +
                            "). Check that it can be created and written by this user (APPDATA, or HOME when "
                            "APPDATA is not set, says where it is), then start Quillora again.";
        } catch (...) {
        }
    }
}

std::string service_unavailable_advice() {
    if (!folder_advice.empty()) return folder_advice;
    return "Start Quillora again; the error above says what failed.";
}

}  // namespace quillora::backend
