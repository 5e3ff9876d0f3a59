/*
 * Sweeps two folders for entries left by earlier runs, each with its own test of which names
 * count. An entry goes only if its name, its owner and the in-use check all allow it.
 */
#include "engine/common/crash_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

#include "engine/common/in_use_mark.h"
#include "engine/common/partial_file.h"
#include "engine/common/temp_names.h"

namespace quillora::common {

namespace fs = std::filesystem;

namespace {

// lstat looks at the entry itself, so a symbolic link is refused rather than judged by its target.
bool owned_by_this_user(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && !S_ISLNK(st.st_mode);
}

void sweep(const fs::path& folder, const std::function<bool(std::string_view)>& ours, std::vector<fs::path>& removed) {
    std::error_code ec;
    // A folder that cannot be opened sets ec and is skipped; an error while stepping ends the
    // sweep of that folder.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!ours(path.filename().native()) || !owned_by_this_user(path) || !is_abandoned(path)) continue;
        std::error_code gone;
        // Uses its own error code, so one failed removal does not stop the loop. On failure
        // remove_all returns the largest count, which is also above 0, hence the second test.
        if (fs::remove_all(path, gone) > 0 && !gone) removed.push_back(path);
    }
}

bool recorder_error_output(std::string_view name) {
    return name.starts_with("video_raw_") && name.ends_with(".ffmpeg.txt");
}

// The lock file of a session timestamp claim (session_timestamp_claim.h).
bool session_claim(std::string_view name) { return name.starts_with(".session_") && name.ends_with(".lock"); }

bool our_temporary(std::string_view name) {
    for (const auto prefix : TEMP_PREFIXES)
        if (name.starts_with(prefix)) return true;
    return false;
}

}  // namespace

std::vector<fs::path> remove_crash_leftovers(const fs::path& recordings_dir, const fs::path& temp_dir) {
    // Declared outside the try, so paths removed before an exception are still reported.
    std::vector<fs::path> removed;
    try {
        sweep(recordings_dir, [](std::string_view name) { return is_partial_file_name(name) || recorder_error_output(name) || session_claim(name);
              },
              removed);
        sweep(temp_dir, our_temporary, removed);
    } catch (const std::exception&) {
        // Best effort: what stays is swept at a later start.
    }
    return removed;
}

}  // namespace quillora::common
