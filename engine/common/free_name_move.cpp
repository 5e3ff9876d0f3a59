#include "engine/common/free_name_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillora::common {

namespace {

// 0 when moved, else the errno; EEXIST when to is taken.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that kind of rename: a second link, which fails on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

}  // namespace

std::filesystem::path move_to_free_name(const std::filesystem::path& from, const std::filesystem::path& folder,
                                        const std::string& stem, const std::string& extension) {
    for (int n = 1;; ++n) {
        const std::filesystem::path to = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + extension);
        const int err = move_without_replacing(from, to);
        if (err == 0) return to;
        if (err != EEXIST)
            throw std::system_error(err, std::generic_category(), "cannot move " + from.string() + " to " + to.string());
    }
}

}  // namespace quillora::common
