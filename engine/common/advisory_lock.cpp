/*
 * Takes a flock on a descriptor and sorts the outcome into an AdvisoryLock value or an exception.
 * The notice is one process-wide atomic pointer, so it can be set while other threads are locking.
 */
#include "engine/common/advisory_lock.h"

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace quillora::common {

namespace {

std::atomic<LocksNotOfferedNotice> not_offered_notice{nullptr};

}  // namespace

AdvisoryLock lock_advisory(int fd, int how, const std::string& path) {
    int rc;
    do rc = ::flock(fd, how);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return AdvisoryLock::held;
    // Copied at once, since the notice and the string building below may change errno.
    const int error = errno;
    if (error == EWOULDBLOCK && (how & LOCK_NB)) return AdvisoryLock::held_elsewhere;
    if (error == ENOLCK || error == EOPNOTSUPP) {
        if (const LocksNotOfferedNotice notice = not_offered_notice.load()) notice(path);
        return AdvisoryLock::not_offered;
    }
    throw std::system_error(error, std::generic_category(), "cannot lock " + path);
}

void set_locks_not_offered_notice(LocksNotOfferedNotice notice) { not_offered_notice.store(notice); }

}  // namespace quillora::common
