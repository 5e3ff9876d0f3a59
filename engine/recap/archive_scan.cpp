#include "engine/recap/archive_scan.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "engine/common/kept_original.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"

namespace quillora::recap {

namespace fs = std::filesystem;

namespace {

void remove_all_occurrences(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// What made a session: its recording, the extension's video, or a recap alone.
enum class Source { wav, extension_video, recap };

struct Found {
    std::string ts;
    std::string_view name;  // the file that made it
    Source source;
};

// The files of a listing named prefix*suffix, each with the timestamp its name yields: the name
// without its extension and without every occurrence of each of strip, in this order. A name whose
// timestamp is not listable is left out, with a warning when warn is set.
template <class Visit>
void for_each_named(const common::FolderListing& listing, std::string_view prefix, std::string_view suffix,
                    std::initializer_list<std::string_view> strip, bool warn, Visit visit) {
    for (const common::FolderListing::Entry& entry : listing.entries()) {
        const std::string_view name = entry.name;
        if (entry.is_folder) continue;
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        std::string ts(name.substr(0, name.size() - suffix.size()));  // the suffix is the one extension
        for (std::string_view s : strip) remove_all_occurrences(ts, s);
        if (!common::is_listable_session_timestamp(ts)) {
            if (warn) foundation::_log.warning("Archive: %s left out, its name holds no usable timestamp",
                                               common::utf8_lossy(name).c_str());
            continue;
        }
        visit(std::move(ts), name);
    }
}

// The first of the names prefix + ts + suffix, by order of the choices, that the listing holds (file or
// folder, as an existence test finds it); empty when none.
std::string_view first_listed(const common::FolderListing& listing, std::string_view ts,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> choices,
                              std::string& scratch) {
    for (const auto& [prefix, suffix] : choices) {
        scratch.assign(prefix).append(ts).append(suffix);
        if (const std::optional<std::string_view> listed = listing.find(scratch)) return *listed;
    }
    return {};
}

// Of the finds of one timestamp, in the order they were made: the last recording, else the first
// extension video, else the recap alone.
ScannedSession session_of(const std::vector<Found>::const_iterator first, const std::vector<Found>::const_iterator last) {
    ScannedSession session;
    session.ts = first->ts;
    for (auto it = first; it != last; ++it)
        if (it->source == Source::wav) session.wav = it->name;
    if (session.wav.empty()) {
        const auto video = std::find_if(first, last, [](const Found& f) { return f.source == Source::extension_video; });
        if (video != last) session.video = video->name;
    }
    return session;
}

}  // namespace

ArchiveScan::ArchiveScan(const std::optional<std::string>& only_ts)
    : recordings_(foundation::RECORDINGS_DIR),
      recaps_(foundation::RECAPS_DIR),
      transcripts_(foundation::TRANSCRIPTS_DIR) {
    std::vector<Found> found;
    found.reserve(recordings_.entries().size() + recaps_.entries().size());
    const auto wanted = [&](const std::string& ts) { return !only_ts || ts == *only_ts; };
    const bool warn = !only_ts;  // a lookup of one session would repeat the full listing's warnings
    for_each_named(recordings_, "call_", ".wav", {"call_"}, warn, [&](std::string&& ts, std::string_view name) {
        if (ts.find("_part") != std::string::npos) return;  // a transcription run's temporary piece
        if (wanted(ts)) found.push_back(Found{std::move(ts), name, Source::wav});
    });
    for_each_named(recordings_, common::KEPT_ORIGINAL_PREFIX, common::KEPT_ORIGINAL_SUFFIX, {common::KEPT_ORIGINAL_PREFIX},
                   warn, [&](std::string&& ts, std::string_view name) {
                       // An upload's original is no session of its own while its conversion runs.
                       if (wanted(ts) && common::is_kept_original(recordings_.folder() / name))
                           found.push_back(Found{std::move(ts), name, Source::extension_video});
                   });
    for_each_named(recaps_, "recap_", ".txt", {"recap_ext_", "recap_reprocess_", "recap_"}, warn,
                   [&](std::string&& ts, std::string_view name) {
                       if (wanted(ts)) found.push_back(Found{std::move(ts), name, Source::recap});
                   });

    // Greatest timestamp first; the finds of one timestamp stay in the order they were made.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.ts > b.ts; });
    sessions_.reserve(found.size());
    for (auto first = found.begin(); first != found.end();) {
        const auto last = std::find_if(first, found.end(), [&](const Found& f) { return f.ts != first->ts; });
        sessions_.push_back(session_of(first, last));
        first = last;
    }
}

ScannedSession ArchiveScan::session(std::size_t i) const {
    ScannedSession session = sessions_.at(i);
    std::string scratch;
    if (session.video.empty())
        session.video = first_listed(recordings_, session.ts,
                                     {{"call_", ".mp4"}, {"call_", ".webm"}, {"video_raw_", ".mkv"}, {"video_raw_", ".mp4"}},
                                     scratch);
    session.recap = first_listed(recaps_, session.ts,
                                 {{"recap_", ".txt"}, {"recap_ext_", ".txt"}, {"recap_reprocess_", ".txt"}}, scratch);
    session.transcript = first_listed(
        transcripts_, session.ts,
        {{"transcript_", ".txt"}, {"transcript_ext_", ".txt"}, {"transcript_reprocess_", ".txt"}}, scratch);
    return session;
}

SessionFiles ArchiveScan::files(const ScannedSession& session) const {
    const auto path_in = [](const common::FolderListing& listing, std::string_view name) -> std::optional<fs::path> {
        if (name.empty()) return std::nullopt;
        return listing.folder() / name;
    };
    SessionFiles files;
    files.ts = session.ts;
    files.wav = path_in(recordings_, session.wav);
    files.video = path_in(recordings_, session.video);
    files.recap = path_in(recaps_, session.recap);
    files.transcript = path_in(transcripts_, session.transcript);
    return files;
}

}  // namespace quillora::recap
