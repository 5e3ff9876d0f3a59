#pragma once

#include "engine/foundation/log.h"

namespace quillora::backend {

// The service's own logger; its records reach the program's log file like every other logger's.
inline constexpr foundation::Logger backend_log{"backend"};

}  // namespace quillora::backend
