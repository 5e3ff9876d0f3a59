#include "engine/common/in_use_mark.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace quillora::common {

namespace {

int open_for_mark(const std::filesystem::path& path) {
    // Read-only and without following a link: a folder opens as well as a file.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int lock(int fd, int how) {
    int rc;
    do rc = ::flock(fd, how);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

InUseMark::InUseMark(const std::filesystem::path& path) : fd_(open_for_mark(path)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    if (lock(fd_.get(), LOCK_EX) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot lock " + path.string());
}

InUseMark::InUseMark(UniqueFd fd) : fd_(std::move(fd)) {
    if (lock(fd_.get(), LOCK_EX) != 0) throw std::system_error(errno, std::generic_category(), "cannot lock a file");
}

std::optional<InUseMark> InUseMark::try_take(const std::filesystem::path& path) {
    UniqueFd fd(open_for_mark(path));
    if (!fd || lock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    InUseMark mark;
    mark.fd_ = std::move(fd);
    return mark;
}

bool is_abandoned(const std::filesystem::path& path) {
    const UniqueFd fd(open_for_mark(path));
    return fd && lock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace quillora::common
