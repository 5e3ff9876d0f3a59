#pragma once

namespace quillora::platform {

// Hands the memory that the process has freed but its allocator still holds back to the system, as
// after a large piece of work whose buffers are gone. Only a hint; never throws.
void return_freed_memory();

}  // namespace quillora::platform
