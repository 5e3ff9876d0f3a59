/*
 * Copies the content first and the times second, because writing the target gives it a new
 * modification time.
 */
#include "backend/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace quillora::backend {

void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    struct stat info {};
    // utimensat is tried only once stat succeeded. When either fails, the copied content stays at
    // target and the caller gets the exception.
    if (::stat(source.c_str(), &info) != 0 ||
        ::utimensat(AT_FDCWD, target.c_str(), std::array<timespec, 2>{info.st_atim, info.st_mtim}.data(), 0) != 0)
        throw std::filesystem::filesystem_error("cannot copy file times", source, target,
                                                std::error_code(errno, std::generic_category()));
}

}  // namespace quillora::backend
