#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/session_timestamp.h"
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

// A timestamp for "now" that no session has: no file of it in any of places (see
// reserve_session_timestamp), not handed out before in this process, and not claimed by another copy;
// else the next free second. The lock files live in the first place's folder, which must exist.
// Throws std::system_error when a lock file cannot be made.
std::unique_ptr<SessionTimestampClaim> claim_session_timestamp(const std::vector<SessionFilePlace>& places);
// The same from the second `from` on: a session of an earlier time that needs a timestamp of its own
// (a call saved after its run died, whose own timestamp another session took) keeps one near its time.
std::unique_ptr<SessionTimestampClaim> claim_session_timestamp_from(const std::vector<SessionFilePlace>& places,
                                                                    std::time_t from);

}  // namespace quillora::common
