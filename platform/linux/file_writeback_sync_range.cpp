#include <fcntl.h>

#include "platform/file_writeback.h"

namespace quillora::platform {

void start_writeback(int fd, std::int64_t from) {
    // A length of 0 runs to the end of the file; a failure only leaves the work to the final flush.
    if (fd >= 0 && from >= 0) sync_file_range(fd, from, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace quillora::platform
