#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillora::controller {

// At start: each call that an earlier run recorded but never saved (the run was killed, crashed or
// ended with the desktop session) is saved from its spool (".call_<ts>.spool", audio/capture_spool.h)
// as call_<ts>.wav in recordings_dir, mixed as a stop would, and the spool deleted. Its raw screen
// video, if any, stays beside it as the session's video. Spools that a live run still writes are left
// alone; one that cannot be saved now (a full disk) stays for the next start. A call too short to keep
// is dropped. Logs each call saved. Answers the timestamps saved. Never throws.
std::vector<std::string> save_interrupted_calls(const std::filesystem::path& recordings_dir);

}  // namespace quillora::controller
