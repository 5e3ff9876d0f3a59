/*
 * Tries the error text and the nearly full disk first, then compares the space open to
 * unprivileged users with `bytes`; a failing statvfs answers false.
 */
#include "engine/common/disk_space.h"

#include <sys/statvfs.h>

#include "engine/common/ffmpeg_output_check.h"

namespace quillora::common {

bool failed_for_want_of_space(const std::filesystem::path& folder, std::uintmax_t bytes, std::string_view error_text) {
    if (disk_is_full(folder, error_text)) return true;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return false;
    return static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize < bytes;
}

}  // namespace quillora::common
