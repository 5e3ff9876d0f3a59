#pragma once

// The descriptor owner belongs to the platform layer, which needs it too; engine code names it here.
#include "platform/unique_fd.h"

namespace quillora::common {
using platform::UniqueFd;
}  // namespace quillora::common
