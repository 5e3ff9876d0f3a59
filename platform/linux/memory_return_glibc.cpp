/*
 * Asks glibc to return free heap memory to the system.
 */
#include "platform/memory_return.h"

#include <malloc.h>

namespace quillora::platform {

void return_freed_memory() { ::malloc_trim(0); }

}  // namespace quillora::platform
