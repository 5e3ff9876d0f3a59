/*
 * Turns the folder scan of ArchiveScan into sessions with full paths, and gives them a JSON form.
 * list_sessions and find_session each build their own scan; the names in it die with it, but
 * files() makes paths that own their text, so the results outlive it. session_video runs no scan
 * and tests the disk itself.
 */
#include "engine/recap/archive_listing.h"

#include "engine/foundation/paths.h"
#include "engine/recap/archive_scan.h"

namespace quillora::recap {

namespace fs = std::filesystem;

namespace {

nlohmann::ordered_json path_or_null(const std::optional<fs::path>& path) {
    return path ? nlohmann::ordered_json(path->string()) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const SessionFiles& session) {
    return {{"ts", session.ts},
            {"wav", path_or_null(session.wav)},
            {"video", path_or_null(session.video)},
            {"recap", path_or_null(session.recap)},
            {"transcript", path_or_null(session.transcript)}};
}

std::optional<fs::path> _first_existing(std::initializer_list<fs::path> paths) {
    for (const auto& path : paths)
        if (fs::exists(path)) return path;
    return std::nullopt;
}

std::optional<fs::path> session_video(const std::string& ts) {
    const fs::path& dir = foundation::RECORDINGS_DIR;
    // ArchiveScan::session tries the same names in the same order when it has no video yet; change
    // both lists together.
    return _first_existing({dir / ("call_" + ts + ".mp4"), dir / ("call_" + ts + ".webm"),
                            dir / ("video_raw_" + ts + ".mkv"), dir / ("video_raw_" + ts + ".mp4")});
}

std::vector<SessionFiles> list_sessions() {
    const ArchiveScan scan;
    std::vector<SessionFiles> listed;
    listed.reserve(scan.size());
    for (std::size_t i = 0; i < scan.size(); ++i) listed.push_back(scan.files(scan.session(i)));
    return listed;
}

std::optional<SessionFiles> find_session(const std::string& ts) {
    // All finds of one timestamp merge into one session, so place 0 is the only one possible.
    const ArchiveScan scan(ts);
    if (scan.size() == 0) return std::nullopt;
    return scan.files(scan.session(0));
}

}  // namespace quillora::recap
