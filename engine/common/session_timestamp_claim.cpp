#include "engine/common/session_timestamp_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "engine/common/advisory_lock.h"
#include "engine/common/session_timestamp.h"

namespace quillora::common {
namespace {

// The lock of ts, or none while another holder has it. A holder removes its file before letting
// the lock go, so a lock won on a file that is no longer the one at the path is tried again.
UniqueFd try_lock(const std::filesystem::path& path) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
        const AdvisoryLock lock = lock_advisory(fd.get(), LOCK_EX | LOCK_NB, path.string());
        if (lock == AdvisoryLock::held_elsewhere) return {};
        // Without locks only this process's own record keeps two sessions apart.
        if (lock == AdvisoryLock::not_offered) return fd;
        struct stat held {}, current {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino)
            return fd;
    }
}

}  // namespace

SessionTimestampClaim::SessionTimestampClaim(std::string ts, std::filesystem::path lock_path, UniqueFd fd)
    : ts_(std::move(ts)), lock_path_(std::move(lock_path)), fd_(std::move(fd)) {}

SessionTimestampClaim::~SessionTimestampClaim() {
    std::error_code ec;
    std::filesystem::remove(lock_path_, ec);
}

std::unique_ptr<SessionTimestampClaim> claim_session_timestamp(const std::vector<SessionFilePlace>& places) {
    return claim_session_timestamp_from(places, std::time(nullptr));
}

std::unique_ptr<SessionTimestampClaim> claim_session_timestamp_from(const std::vector<SessionFilePlace>& places,
                                                                    std::time_t from) {
    std::unique_ptr<SessionTimestampClaim> claim;
    reserve_session_timestamp_if(
        places,
        [&](const std::string& ts) {
            const std::filesystem::path path = places.front().folder / (".session_" + ts + ".lock");
            UniqueFd fd = try_lock(path);
            if (!fd) return false;
            claim = std::make_unique<SessionTimestampClaim>(ts, path, std::move(fd));  // replaces a claim turned down
            return true;
        },
        from);
    return claim;
}

}  // namespace quillora::common
