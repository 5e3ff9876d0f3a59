/*
 * Links the engine to the HTTP service in flask_backend: session states go into its status store,
 * the controller's operations into its hook slots.
 */
#include "backend/extension_bridge.h"

#include "backend/backend.h"
#include "backend/preparation.h"
#include "engine/foundation/log.h"
#include "engine/foundation/settings.h"

namespace quillora::backend {

void _bridge_status(const std::string& ts, const std::string& state, const std::optional<std::string>& recap,
                    const std::optional<std::string>& error) noexcept {
    // The function is noexcept, so whatever the status store throws must be caught here; letting
    // it out would end the process.
    try {
        if (!FLASK_AVAILABLE || !flask_backend) return;
        flask_backend->set_status(ts, state, recap, error);
    } catch (...) {
        foundation::_log.warning("bridge status failed: %s",
                                 foundation::describe_exception(std::current_exception()).c_str());
    }
}

void _attach_backend_hooks(const ExtensionOperations& controller) {
    if (!FLASK_AVAILABLE || !flask_backend) return;
    flask_backend->on_recording.set(controller.on_extension_recording);
    flask_backend->on_generate_recap.set(controller.on_extension_generate_recap);
    // A "language" setting of another JSON type, such as a number, also gives "it" instead of
    // throwing from get().
    flask_backend->get_language.set([] {
        const auto language = foundation::setting("language", "it");
        return language.is_string() ? language.get<std::string>() : std::string("it");
    });
}

}  // namespace quillora::backend
