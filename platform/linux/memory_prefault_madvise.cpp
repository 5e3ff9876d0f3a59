#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory_prefault.h"

namespace quillora::platform {

void prefault_memory(void* data, std::size_t bytes) {
    if (!data || bytes == 0) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
    // Kernels without this advice leave the pages to fault in on first touch.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace quillora::platform
