/*
 * Finds ffmpeg processes still recording into the given folder after the run that started them has
 * ended, stops them and returns the paths of their videos. A process is picked by its program name
 * and its last argument, then spared if the session's claim file exists and is not abandoned.
 */
#include "engine/screen/leftover_recorders.h"

#include <signal.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "engine/common/in_use_mark.h"
#include "engine/foundation/log.h"
#include "platform/own_processes.h"

namespace quillora::screen {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds(10);

// The session timestamp of a screen recorder's output in recordings_dir, or "" for any other argument.
std::string recorder_ts(const fs::path& output, const fs::path& recordings_dir) {
    const std::string name = output.filename().string();
    // The folders are compared as written, so the same folder spelled another way does not match.
    if (output.parent_path() != recordings_dir || !name.starts_with("video_raw_") || !name.ends_with(".mkv")) return "";
    // Cuts the 10 characters of "video_raw_" and the 4 of ".mkv": "video_raw_abc.mkv" gives "abc".
    // A bare "video_raw_.mkv" gives "", which the caller skips.
    return name.substr(10, name.size() - 10 - 4);
}

// Polls for existence, since a process started by another run is not a child that could be waited
// for.
bool ended_within(int pid, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (platform::process_exists(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

std::vector<fs::path> stop_leftover_screen_recorders(const fs::path& recordings_dir) {
    std::vector<fs::path> videos;
    try {
        for (const platform::OwnProcess& p : platform::list_own_processes()) {
            if (p.argv.size() < 2 || !fs::path(p.argv.front()).filename().string().starts_with("ffmpeg")) continue;
            const fs::path output = p.argv.back();
            const std::string ts = recorder_ts(output, recordings_dir);
            if (ts.empty()) continue;
            const fs::path claim = recordings_dir / (".session_" + ts + ".lock");
            if (fs::exists(claim) && !common::is_abandoned(claim)) continue;  // a live run records it
            _log.warning("Stopping the screen recorder that an ended run left running (pid %d, %s)", p.pid,
                         output.filename().c_str());
            ::kill(p.pid, SIGTERM);
            // SIGTERM lets ffmpeg close its file properly; SIGKILL follows if it is still there
            // after the grace time. The video is returned in both cases.
            if (!ended_within(p.pid, STOP_GRACE)) ::kill(p.pid, SIGKILL);
            videos.push_back(output);
        }
    } catch (const std::exception& e) {
        // A failure ends the search, but the videos found so far are still returned.
        _log.warning("Could not look for leftover screen recorders: %s", e.what());
    }
    return videos;
}

}  // namespace quillora::screen
