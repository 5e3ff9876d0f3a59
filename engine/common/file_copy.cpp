/*
 * Builds the copy under a temporary name and commits it as the last step, so a throw on the way
 * leaves the target as it was. A move tries a rename first and falls back on that copy.
 */
#include "engine/common/file_copy.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "engine/common/errno_error.h"
#include "engine/common/partial_file.h"

namespace quillora::common {

namespace fs = std::filesystem;

void copy_file_with_times(const fs::path& source, const fs::path& target) {
    struct stat source_stat {};
    if (::stat(source.c_str(), &source_stat) != 0) throw_errno("cannot read " + source.string());

    PartialFile temp(target);
    fs::copy_file(source, temp.path(), fs::copy_options::overwrite_existing);
    if (::chmod(temp.path().c_str(), source_stat.st_mode & 07777) != 0)
        throw_errno("cannot set the mode of " + temp.path().string());
    // Set after the content is written, since writing would move the modification time on.
    const struct timespec times[2] = {source_stat.st_atim, source_stat.st_mtim};
    if (::utimensat(AT_FDCWD, temp.path().c_str(), times, 0) != 0)
        throw_errno("cannot set the times of " + temp.path().string());
    temp.commit();
}

void move_file_with_times(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) == 0) return;
    // EXDEV means two file systems, the one failure that a copy can get round.
    if (errno != EXDEV) throw_errno("cannot move " + source.string() + " to " + target.string());
    copy_file_with_times(source, target);
    std::error_code ignored;
    // The target is already whole here, so a failed removal just leaves both files.
    fs::remove(source, ignored);
}

}  // namespace quillora::common
