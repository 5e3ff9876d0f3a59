#pragma once

#include <filesystem>
#include <optional>

#include "engine/common/unique_fd.h"

namespace quillora::common {

// An exclusive advisory lock (flock) held on a file or folder for the life of the object: it says
// that a live process is still using it. The lock goes with the process, a crash included, so the
// start-up sweep of a later run (crash_leftovers.h) removes only what nobody marks any more.
class InUseMark {
public:
    InUseMark() = default;
    // Marks the file or folder at path. Throws std::system_error when it cannot be opened or locked; on
    // a file system that offers no locks it goes unmarked (advisory_lock.h), and is never swept.
    explicit InUseMark(const std::filesystem::path& path);
    // Marks the file open on fd, which the mark then owns. Throws std::system_error when it cannot lock.
    explicit InUseMark(UniqueFd fd);

    // The mark of path when no live process marks it now; none when one does or it cannot be opened.
    static std::optional<InUseMark> try_take(const std::filesystem::path& path);

    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// True when path exists and no live process marks it in use. Never throws.
bool is_abandoned(const std::filesystem::path& path);

}  // namespace quillora::common
