#pragma once

#include <cstdint>

namespace quillora::platform {

// Asks the system to start writing the file open on fd, from `from` to its end, to the disk now and
// return at once, so that a flush when the file is whole has less left to wait for. Only a hint: it
// may do nothing, and it never changes the file.
void start_writeback(int fd, std::int64_t from);

}  // namespace quillora::platform
