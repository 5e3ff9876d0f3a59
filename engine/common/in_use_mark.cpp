#include "engine/common/in_use_mark.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "engine/common/advisory_lock.h"

namespace quillora::common {

namespace {

int open_for_mark(const std::filesystem::path& path) {
    // Read-only and without following a link: a folder opens as well as a file.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

// A file system without locks leaves the mark unheld: is_abandoned then finds nothing abandoned there,
// so the start-up sweep leaves such files alone.
InUseMark::InUseMark(const std::filesystem::path& path) : fd_(open_for_mark(path)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    lock_advisory(fd_.get(), LOCK_EX, path.string());
}

InUseMark::InUseMark(UniqueFd fd) : fd_(std::move(fd)) { lock_advisory(fd_.get(), LOCK_EX, "a file being written"); }

std::optional<InUseMark> InUseMark::try_take(const std::filesystem::path& path) {
    UniqueFd fd(open_for_mark(path));
    // Without locks nobody can tell whether a live process holds it, so it is not taken.
    try {
        if (!fd || lock_advisory(fd.get(), LOCK_EX | LOCK_NB, path.string()) != AdvisoryLock::held) return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    InUseMark mark;
    mark.fd_ = std::move(fd);
    return mark;
}

bool is_abandoned(const std::filesystem::path& path) {
    const UniqueFd fd(open_for_mark(path));
    try {
        return fd && lock_advisory(fd.get(), LOCK_EX | LOCK_NB, path.string()) == AdvisoryLock::held;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace quillora::common
