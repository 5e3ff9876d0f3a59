/*
 * Wraps two controller methods in lambdas and hands them to the backend, which can then call the
 * controller through plain function objects.
 */
#include "controller/extension_hooks.h"

namespace quillora::controller {

backend::ExtensionOperations extension_operations(Controller& controller) {
    backend::ExtensionOperations operations;
    // Captured by reference, so later calls reach this same controller and its current state, not
    // a copy.
    operations.on_extension_recording = [&controller](const std::filesystem::path& wav_path,
                                                      const std::optional<std::filesystem::path>& video_path,
                                                      const std::string& ts) {
        controller.on_extension_recording(wav_path, video_path, ts);
    };
    operations.on_extension_generate_recap = [&controller](const std::string& ts) {
        return controller.on_extension_generate_recap(ts);
    };
    return operations;
}

void attach_extension_operations(Controller& controller) { backend::_attach_backend_hooks(extension_operations(controller)); }

}  // namespace quillora::controller
