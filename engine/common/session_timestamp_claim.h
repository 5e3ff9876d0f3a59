#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/common/unique_fd.h"

namespace quillora::common {

// A session timestamp held for one session against every copy of the program at once: a lock
// file "<folder>/.session_<ts>.lock" held with flock for as long as the claim lives, so that two
// recordings that start in the same second, in one process or in two, never share a ts. A lock
// file left by a copy that died is taken over.
class SessionTimestampClaim {
public:
    SessionTimestampClaim(std::string ts, std::filesystem::path lock_path, UniqueFd fd);
    ~SessionTimestampClaim();  // removes the lock file, then lets the lock go
    SessionTimestampClaim(const SessionTimestampClaim&) = delete;
    SessionTimestampClaim& operator=(const SessionTimestampClaim&) = delete;

    const std::string& ts() const { return ts_; }

private:
    std::string ts_;
    std::filesystem::path lock_path_;
    UniqueFd fd_;
};

// A timestamp for "now" that no session has: no file of it in folder (prefix + ts + "." or "_"),
// not handed out before in this process, and not claimed by another copy; else the next free
// second. The folder must exist. Throws std::system_error when the lock file cannot be made.
std::unique_ptr<SessionTimestampClaim> claim_session_timestamp(const std::filesystem::path& folder,
                                                               std::initializer_list<std::string_view> prefixes);

}  // namespace quillora::common
