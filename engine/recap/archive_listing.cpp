#include "engine/recap/archive_listing.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/foundation/paths.h"

namespace quillora::recap {

namespace fs = std::filesystem;

namespace {

void remove_all_occurrences(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// One folder's entries, read once per listing: a session's files are looked up by name here rather
// than each with a file system call of its own.
struct FolderListing {
    fs::path folder;
    std::vector<std::pair<std::string, bool>> entries;  // name, whether it is a folder
    std::unordered_set<std::string> names;

    // A missing folder lists nothing; other failures throw.
    explicit FolderListing(fs::path dir) : folder(std::move(dir)) {
        if (!fs::exists(folder)) return;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string& full = entry.path().native();
            std::string name = full.substr(full.rfind('/') + 1);
            entries.emplace_back(name, entry.is_directory());
            names.insert(std::move(name));
        }
    }

    // The first of the names that the folder holds (as an existence test would find it), as a path.
    std::optional<fs::path> first_of(std::initializer_list<std::string> candidates) const {
        for (const std::string& name : candidates)
            if (names.contains(name)) return folder / name;
        return std::nullopt;
    }
};

// The files of a listing named prefix*suffix, with the timestamp their name yields: the name
// without its extension and without every occurrence of each of strip, in this order.
template <class Visit>
void for_each_named(const FolderListing& listing, std::string_view prefix, std::string_view suffix,
                    std::initializer_list<std::string_view> strip, Visit visit) {
    for (const auto& [name, is_directory] : listing.entries) {
        if (is_directory) continue;
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        std::string ts = name.substr(0, name.size() - suffix.size());  // the suffix is the one extension
        const fs::path file = listing.folder / name;
        for (std::string_view s : strip) remove_all_occurrences(ts, s);
        visit(ts, file);
    }
}

SessionFiles found_session(const std::string& ts, std::optional<fs::path> wav, std::optional<fs::path> video) {
    SessionFiles session;
    session.ts = ts;
    session.wav = std::move(wav);
    session.video = std::move(video);
    return session;
}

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
    return _first_existing({dir / ("call_" + ts + ".mp4"), dir / ("call_" + ts + ".webm"),
                            dir / ("video_raw_" + ts + ".mkv"), dir / ("video_raw_" + ts + ".mp4")});
}

namespace {

// The sessions of the three folders, greatest timestamp first; only the one named only_ts when given.
std::vector<SessionFiles> collect_sessions(const std::optional<std::string>& only_ts) {
    std::map<std::string, SessionFiles, std::greater<>> sessions;  // greatest timestamp first
    const auto wanted = [&](const std::string& ts) { return !only_ts || ts == *only_ts; };

    const FolderListing recordings(foundation::RECORDINGS_DIR);
    const FolderListing recaps(foundation::RECAPS_DIR);
    const FolderListing transcripts(foundation::TRANSCRIPTS_DIR);

    for_each_named(recordings, "call_", ".wav", {"call_"}, [&](const std::string& ts, const fs::path& file) {
        if (ts.find("_part") != std::string::npos) return;  // a transcription run's temporary piece
        if (wanted(ts)) sessions[ts] = found_session(ts, file, std::nullopt);
    });
    for_each_named(recordings, "recording_ext_", ".webm", {"recording_ext_"},
                   [&](const std::string& ts, const fs::path& file) {
                       if (wanted(ts)) sessions.try_emplace(ts, found_session(ts, std::nullopt, file));
                   });
    for_each_named(recaps, "recap_", ".txt", {"recap_ext_", "recap_reprocess_", "recap_"},
                   [&](const std::string& ts, const fs::path&) {
                       if (wanted(ts)) sessions.try_emplace(ts, found_session(ts, std::nullopt, std::nullopt));
                   });

    std::vector<SessionFiles> listed;
    listed.reserve(sessions.size());
    for (auto& [ts, session] : sessions) {
        if (!session.video)
            session.video = recordings.first_of({"call_" + ts + ".mp4", "call_" + ts + ".webm", "video_raw_" + ts + ".mkv",
                                                 "video_raw_" + ts + ".mp4"});
        session.recap = recaps.first_of({"recap_" + ts + ".txt", "recap_ext_" + ts + ".txt", "recap_reprocess_" + ts + ".txt"});
        session.transcript = transcripts.first_of(
            {"transcript_" + ts + ".txt", "transcript_ext_" + ts + ".txt", "transcript_reprocess_" + ts + ".txt"});
        listed.push_back(std::move(session));
    }
    return listed;
}

}  // namespace

std::vector<SessionFiles> list_sessions() { return collect_sessions(std::nullopt); }

std::optional<SessionFiles> find_session(const std::string& ts) {
    std::vector<SessionFiles> found = collect_sessions(ts);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

}  // namespace quillora::recap
