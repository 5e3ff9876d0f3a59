#pragma once

#include <string>

namespace quillora::common {

// Throws std::system_error for a failed system call: its code is err (errno when not given) and its
// text what, followed by the system's description of the code.
[[noreturn]] void throw_errno(const std::string& what);
[[noreturn]] void throw_errno(int err, const std::string& what);

}  // namespace quillora::common
