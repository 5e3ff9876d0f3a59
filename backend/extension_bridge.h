#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "backend/backend_hooks.h"

namespace quillora::backend {

// The engine's side of the service: how the session controller reaches the browser extension.

// Records a session's state for the extension ("awaiting_choice", "transcribing", "done" with recap,
// "error" with error, "kept", "discarded", "saved"). Does nothing when the service is unavailable;
// never throws (a failure is logged as a warning). May be called holding the controller's lock.
void _bridge_status(const std::string& ts, const std::string& state,
                    const std::optional<std::string>& recap = std::nullopt,
                    const std::optional<std::string>& error = std::nullopt) noexcept;

// The controller's two extension operations, as the controller binds them to itself.
struct ExtensionOperations {
    // Takes over a stored upload (the controller's on_extension_recording).
    std::function<RecordingHook> on_extension_recording;
    // Starts the recap of an archived recording; nothing when started, else the refusal's text (the
    // controller's on_extension_generate_recap).
    std::function<GenerateRecapHook> on_extension_generate_recap;
};

// Attaches the controller's operations to the service, with a language getter that reads the
// settings' "language" at each call ("it" when absent). Does nothing when the service is unavailable.
// Called once at window start, after _start_flask_backend.
void _attach_backend_hooks(const ExtensionOperations& controller);

}  // namespace quillora::backend
