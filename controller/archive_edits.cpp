// The user's edits of the archive: recap corrections and restores, deleting sessions, freeing the
// space of audio and video, and the archive's size.
#include <filesystem>
#include <system_error>

#include "controller/archive_lookup.h"
#include "controller/controller.h"
#include "controller/interrupted_calls.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/ui_strings.h"
#include "engine/recap/archive.h"
#include "engine/recap/cloud_session_copy.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;
using foundation::S;

namespace {

// Deletes path; one already gone counts as deleted. Any other failure throws.
void remove_listed_file(const std::optional<fs::path>& path) {
    if (path) fs::remove(*path);
}

// Deletes the kept first version of a recap, if there is one. A name too long for the file system
// names no file, so there is nothing to delete; any other failure throws.
void remove_recap_original(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::filename_too_long) throw fs::filesystem_error("cannot delete", path, ec);
}

}  // namespace

bool Controller::_busy_with_locked(const std::string& ts) const {
    if (!session || !session->is_object() || session->empty()) return false;
    const auto live_ts = session->find("ts");
    if (live_ts == session->end() || !live_ts->is_string() || live_ts->get<std::string>() != ts) return false;
    return busy();
}

std::pair<std::optional<fs::path>, std::optional<OpResult>> Controller::_recap_editable(const std::string& ts) {
    std::lock_guard lock(_lock);  // the caller holds it too, until the recap is written
    if (_busy_with_locked(ts)) return {std::nullopt, op_error(S("err_busy"))};
    const std::optional<recap::SessionFiles> s = find_archived_session(ts);
    if (!s || !s->recap) return {std::nullopt, op_error(S("no_recap_to_save"))};
    return {s->recap, std::nullopt};
}

void Controller::start_recap_cloud_copy(const fs::path& recap_path) {
    try {
        services_.start_thread("recap-cloud-copy", [recap_path] { recap::upload_recap_to_cloud(recap_path); });
    } catch (const std::exception& e) {
        // The recap is written; only its cloud copy waits for the next save.
        _log.error("could not start the cloud copy of %s: %s", recap_path.filename().c_str(), e.what());
    }
}

OpResult Controller::save_recap(const std::string& ts, const std::optional<std::string>& title,
                                const std::optional<std::string>& body) {
    if (common::trim(body.value_or("")).empty()) return op_error(S("err_recap_empty"));
    fs::path written;
    {
        // Held from the busy test to the written file, so that no recap run takes the session between.
        std::lock_guard lock(_lock);
        const auto [path, refusal] = _recap_editable(ts);
        if (refusal) return *refusal;
        written = recap::save_edited_recap(ts, title, body, path);
    }
    start_recap_cloud_copy(written);
    return op_ok();
}

OpResult Controller::restore_recap(const std::string& ts) {
    std::optional<fs::path> restored;
    {
        std::lock_guard lock(_lock);  // as in save_recap
        const auto [path, refusal] = _recap_editable(ts);
        if (refusal) return *refusal;
        restored = recap::restore_original_recap(ts, path);
    }
    if (!restored) return op_error(S("no_recap_to_save"));
    start_recap_cloud_copy(*restored);
    return op_ok();
}

OpResult Controller::delete_session(const std::string& ts) {
    // A timestamp that could name a file outside the archive names no session: nothing to delete.
    if (!common::is_safe_session_timestamp(ts)) return op_ok();
    // Held from the busy test to the last file, as free_space does, so that no recap run or upload
    // takes the session while its files go.
    std::lock_guard lock(_lock);
    if (_busy_with_locked(ts)) return op_error(S("err_busy"));
    if (const std::optional<recap::SessionFiles> s = find_archived_session(ts)) {
        remove_listed_file(s->wav);
        remove_listed_file(s->video);
        remove_listed_file(s->recap);
        remove_listed_file(s->transcript);
        remove_kept_spools(services_.recordings_dir(), ts);
    }
    remove_recap_original(recap::_recap_original_path(ts));
    return op_ok();
}

OpResult Controller::free_space() {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const recap::SessionFiles& s : recap::list_sessions()) {
        // Checked again for each session, under the lock that a recap run or an upload takes to
        // claim it, so that media are never taken from under a session that has just started.
        std::lock_guard lock(_lock);
        if (_busy_with_locked(s.ts)) continue;
        for (const auto& media : {s.wav, s.video}) {
            if (!media) continue;
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(*media, ec);
            if (ec) {
                if (!fs::exists(*media)) continue;  // vanished since the listing
                throw fs::filesystem_error("cannot measure", *media, ec);
            }
            fs::remove(*media);
            bytes += size;
            ++files;
        }
    }
    return OpResult{{"ok", true}, {"files", files}, {"bytes", bytes}};
}

std::uintmax_t Controller::archive_size() {
    std::uintmax_t total = 0;
    for (const fs::path& folder : {foundation::RECORDINGS_DIR, foundation::RECAPS_DIR, foundation::TRANSCRIPTS_DIR}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            std::error_code entry_ec;
            if (!entry.is_regular_file(entry_ec)) continue;
            const std::uintmax_t size = fs::file_size(entry.path(), entry_ec);
            if (!entry_ec) {
                total += size;
            } else if (fs::exists(entry.path())) {
                throw fs::filesystem_error("cannot measure", entry.path(), entry_ec);
            }  // else removed while counted: adds nothing
        }
    }
    return total;
}

}  // namespace quillora::controller
