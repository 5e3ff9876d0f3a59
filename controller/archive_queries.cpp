// The archive as the page reads it: the list, one session's detail, one session's files.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "controller/archive_file_text.h"
#include "controller/archive_lookup.h"
#include "controller/controller.h"
#include "controller/listed_media.h"
#include "controller/recap_sections.h"
#include "engine/common/kept_original.h"
#include "engine/common/python_number.h"
#include "engine/common/text.h"
#include "engine/common/unicode_case.h"
#include "engine/foundation/parallel_for.h"
#include "engine/foundation/settings.h"
#include "engine/recap/archive.h"
#include "engine/recap/archive_scan.h"
#include "engine/recap/gpt_models.h"

namespace quillora::controller {

namespace fs = std::filesystem;

namespace {

// Threads besides the caller that read the archive's files for the list: one a further core, up to 7. The
// work is short and waits on the system as much as it computes.
unsigned archive_readers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1; }

nlohmann::ordered_json path_or_null(const std::optional<fs::path>& path) {
    return path ? nlohmann::ordered_json(path->string()) : nlohmann::ordered_json(nullptr);
}

std::int64_t whole_seconds(double seconds) { return static_cast<std::int64_t>(common::round_half_even(seconds)); }

std::int64_t duration_of(const recap::SessionFiles& s) { return s.wav ? whole_seconds(recap::wav_duration_seconds(s.wav)) : 0; }

// A session made only by an upload's kept original: a recording that still needs converting (generating
// its recap converts it first), not a video. Its record says so with "needs_conversion" true and
// "has_video" false; other records keep their keys as they were.
bool needs_conversion(std::string_view wav, std::string_view video) {
    return wav.empty() && common::is_kept_original_name(video);
}

void mark_needs_conversion(nlohmann::ordered_json& record) {
    record["has_video"] = false;
    record["needs_conversion"] = true;
}

ArchiveRow archive_row(const recap::ArchiveScan& scan, const recap::ScannedSession& s, const std::string& recap_text) {
    const ListedMedia media = listed_media(scan, s);
    ArchiveRow row{
        {"ts", s.ts},
        {"label", Controller::_ts_label(s.ts)},
        {"title", recap_text.empty() ? "" : recap::recap_title(recap_text)},
        {"summary", _summary(recap_text)},
        {"duration", whole_seconds(media.wav_seconds)},
        {"has_recap", !recap_text.empty()},
        {"has_audio", !s.wav.empty()},
        {"has_video", !s.video.empty()},
        {"size", media.bytes},
    };
    if (needs_conversion(s.wav, s.video)) mark_needs_conversion(row);
    return row;
}

}  // namespace

nlohmann::ordered_json Controller::sessions(const std::optional<std::string>& query, bool only_without_recap) {
    const std::string needle = common::to_lower_unicode(common::trim(query.value_or("")));
    const recap::ArchiveScan scan;
    // Each session's files are looked up, opened and read on their own, by name in the folders listed
    // once; a few threads share that work.
    std::vector<std::optional<ArchiveRow>> found(scan.size());
    foundation::parallel_for(scan.size(), archive_readers(), [&](std::size_t i) {
        const recap::ScannedSession s = scan.session(i);
        const std::string recap_text = listed_text(scan.recaps(), s.recap);
        if (only_without_recap && !recap_text.empty()) return;
        if (!needle.empty()) {
            const std::string haystack =
                common::to_lower_unicode(recap_text + "\n" + listed_text(scan.transcripts(), s.transcript));
            if (haystack.find(needle) == std::string::npos) return;
        }
        found[i] = archive_row(scan, s, recap_text);
    });
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (std::optional<ArchiveRow>& row : found)
        if (row) rows.push_back(std::move(*row));
    return rows;
}

SessionDetail Controller::session_detail(const std::string& ts) {
    const std::optional<recap::SessionFiles> s = find_archived_session(ts);
    if (!s) return nullptr;
    const std::string recap_text = _read(s->recap);
    std::pair<std::string, std::string> edit;
    if (!recap_text.empty()) edit = recap::split_recap(recap_text);
    const nlohmann::ordered_json model = foundation::setting("gpt_model", std::string(recap::DEFAULT_GPT_MODEL));
    SessionDetail detail{
        {"ts", ts},
        {"label", _ts_label(ts)},
        {"title", recap_text.empty() ? "" : recap::recap_title(recap_text)},
        {"recap", recap_text},
        {"title_edit", edit.first},
        {"body_edit", edit.second},
        {"edited", recap::recap_is_edited(ts)},
        {"email", _email_section(recap_text)},
        {"transcript", _read(s->transcript)},
        {"duration", duration_of(*s)},
        {"has_audio", s->wav.has_value()},
        {"has_video", s->video.has_value()},
        {"model", model},
    };
    if (needs_conversion(s->wav ? s->wav->filename().native() : "", s->video ? s->video->filename().native() : ""))
        mark_needs_conversion(detail);
    return detail;
}

nlohmann::ordered_json Controller::session_files(const std::string& ts) {
    const std::optional<recap::SessionFiles> s = find_archived_session(ts);
    return nlohmann::ordered_json{
        {"wav", path_or_null(s ? s->wav : std::nullopt)},
        {"video", path_or_null(s ? s->video : std::nullopt)},
        {"recap", path_or_null(s ? s->recap : std::nullopt)},
        {"transcript", path_or_null(s ? s->transcript : std::nullopt)},
    };
}

}  // namespace quillora::controller
