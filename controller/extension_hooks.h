#pragma once

#include "backend/extension_bridge.h"
#include "controller/controller.h"

namespace quillora::controller {

// The controller's two extension operations bound to it, for backend::_attach_backend_hooks. The
// controller must outlive the service (both live for the process).
backend::ExtensionOperations extension_operations(Controller& controller);

// Attaches them to the program's HTTP service (nothing when the service is unavailable). Called once
// at window start, after the service was started.
void attach_extension_operations(Controller& controller);

}  // namespace quillora::controller
