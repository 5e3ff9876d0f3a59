#pragma once

#include <string>

namespace quillora::common {

// The locks of this program are advisory (flock) and only its own: where a file system offers none
// (ENOLCK on NFS without a lock daemon, EOPNOTSUPP), the program goes on without them rather than
// refuse to record or to save.
enum class AdvisoryLock { held, held_elsewhere, not_offered };

// flock(fd, how), retried when interrupted. held_elsewhere only with LOCK_NB. On not_offered the
// notice set below hears of path first. Throws std::system_error on any other failure.
AdvisoryLock lock_advisory(int fd, int how, const std::string& path);

// Told, each time a file system offers no locks, of the file concerned (the foundation logs the first
// such notice). Any thread; set it once at start.
using LocksNotOfferedNotice = void (*)(const std::string& path);
void set_locks_not_offered_notice(LocksNotOfferedNotice notice);

}  // namespace quillora::common
