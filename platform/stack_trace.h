#pragma once

#include <string>

namespace quillora::platform {

// The calling thread's stack as text, outermost call first, one frame a line (indented two blanks),
// leaving out the innermost skip_frames frames (this function's own callers in the report code).
std::string current_stack_text(int skip_frames = 0);

}  // namespace quillora::platform
