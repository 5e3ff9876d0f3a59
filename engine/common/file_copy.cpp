#include "engine/common/file_copy.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/common/unique_fd.h"

namespace quillora::common {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A name beside target that no other file has (mkstemp), hidden so that no folder listing sees it.
fs::path reserve_name_beside(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) throw_errno("cannot create a file beside " + target.string());
    return pattern;
}

}  // namespace

void copy_file_with_times(const fs::path& source, const fs::path& target) {
    struct stat source_stat {};
    if (::stat(source.c_str(), &source_stat) != 0) throw_errno("cannot read " + source.string());

    const fs::path temp = reserve_name_beside(target);
    try {
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing);
        if (::chmod(temp.c_str(), source_stat.st_mode & 07777) != 0) throw_errno("cannot set the mode of " + temp.string());
        const struct timespec times[2] = {source_stat.st_atim, source_stat.st_mtim};
        if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0) throw_errno("cannot set the times of " + temp.string());
        if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno("cannot replace " + target.string());
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace quillora::common
