#pragma once

#include <cstddef>

namespace quillora::platform {

// Asks the system to back [data, data + bytes) with memory in one go rather than page by page on
// first touch, which for tracks of hours is many times cheaper. Only a hint: it may do nothing, and
// it never changes the memory's contents.
void prefault_memory(void* data, std::size_t bytes);

}  // namespace quillora::platform
