/*
 * Creates, extends, syncs and deletes one spool file through a descriptor held by its in-use mark.
 * end_ is the length of the last complete write: appends start there, and a failed one is cut back
 * to it. Appending marks the file unflushed, and only a fully successful flush clears that while
 * the file stays open.
 */
#include "engine/audio/spool_disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/audio/capture_spool_file.h"
#include "engine/common/errno_error.h"
#include "engine/common/unique_fd.h"

namespace quillora::audio {
namespace {

bool write_all_at(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write sets no errno, so one is supplied for callers that report it.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

bool sync(int fd, int (*how)(int)) {
    while (how(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

SpoolDiskFile::SpoolDiskFile(const std::filesystem::path& path) : path_(path) {
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) common::throw_errno("cannot create " + path.string());
    try {
        if (!write_all_at(fd.get(), SPOOL_MARK, 0)) common::throw_errno("cannot write " + path.string());
        mark_ = common::InUseMark(std::move(fd));
    } catch (...) {
        // Half made it would be taken for an interrupted call's spool that cannot be read.
        ::unlink(path.c_str());
        throw;
    }
    end_ = SPOOL_MARK.size();
    unflushed_ = true;
}

bool SpoolDiskFile::append(std::string_view bytes) {
    if (write_all_at(mark_.fd(), bytes, static_cast<off_t>(end_))) {
        end_ += bytes.size();
        unflushed_ = true;
        return true;
    }
    // Truncating may overwrite errno, so the write's own error is kept for the caller.
    const int err = errno;
    [[maybe_unused]] const int ignored = ::ftruncate(mark_.fd(), static_cast<off_t>(end_));
    errno = err;
    return false;
}

bool SpoolDiskFile::flush() {
    if (!sync(mark_.fd(), ::fdatasync)) return false;
    // Syncing the file does not cover its directory entry, so the folder is synced too, once. If
    // that fails, name_flushed_ stays false and the next flush tries again.
    if (!name_flushed_) {
        const common::UniqueFd folder(::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder || !sync(folder.get(), ::fsync)) return false;
        name_flushed_ = true;
    }
    unflushed_ = false;
    return true;
}

std::uintmax_t SpoolDiskFile::allocated_bytes() const {
    struct stat st {};
    if (!is_open() || ::fstat(mark_.fd(), &st) != 0) return 0;
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    return static_cast<std::uintmax_t>(st.st_blocks) * 512;
}

void SpoolDiskFile::remove() {
    if (!is_open()) return;
    ::unlink(path_.c_str());
    // The blocks are freed only once the descriptor is closed as well as the name unlinked.
    mark_ = common::InUseMark();
    unflushed_ = false;
}

}  // namespace quillora::audio
