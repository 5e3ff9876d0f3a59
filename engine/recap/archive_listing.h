#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora::recap {

// The archive's view of one session: its timestamp and whichever of its files exist.
struct SessionFiles {
    std::string ts;
    std::optional<std::filesystem::path> wav;
    std::optional<std::filesystem::path> video;
    std::optional<std::filesystem::path> recap;
    std::optional<std::filesystem::path> transcript;
};

// {"ts", "wav", "video", "recap", "transcript"} in this order; an absent file is null.
nlohmann::ordered_json to_json(const SessionFiles& session);

// The first of paths that exists (file or folder), or nothing. A failing existence test throws.
std::optional<std::filesystem::path> _first_existing(std::initializer_list<std::filesystem::path> paths);

// Every session of the recordings, recaps and transcripts folders, greatest timestamp first.
// Looks at the folders afresh on every call; a missing folder adds nothing; other failures throw.
std::vector<SessionFiles> list_sessions();

// The session of list_sessions() whose timestamp is exactly ts, or nothing; the same scan, without
// looking up the files of the other sessions.
std::optional<SessionFiles> find_session(const std::string& ts);

// The video of a session in the recordings folder, by order of preference, or nothing.
std::optional<std::filesystem::path> session_video(const std::string& ts);

}  // namespace quillora::recap
