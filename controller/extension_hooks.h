#pragma once

#include "backend/extension_bridge.h"
#include "controller/controller.h"

namespace quillora::controller {

// The controller's two extension operations bound to it, for backend::_attach_backend_hooks. The
// controller must outlive the service (both live for the process).
backend::ExtensionOperations extension_operations(Controller& controller);

}  // namespace quillora::controller
