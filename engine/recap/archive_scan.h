#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/folder_listing.h"
#include "engine/recap/archive_listing.h"

namespace quillora::recap {

// One session found by a scan: its timestamp and the names of whichever of its files exist, each
// an entry of its folder's listing (empty when absent). The names live as long as the scan.
struct ScannedSession {
    std::string ts;
    std::string_view wav;         // in the recordings folder
    std::string_view video;       // in the recordings folder
    std::string_view recap;       // in the recaps folder
    std::string_view transcript;  // in the transcripts folder
};

// The recordings, recaps and transcripts folders, each listed once, and the sessions they hold, greatest
// timestamp first: the sessions of list_sessions() without a path built for any file. An upload's
// original still being converted (engine/common/kept_original.h) makes no session. Move-only; its
// const members may be called from several threads at once.
class ArchiveScan {
public:
    // Lists the folders now and finds which sessions they hold; only the session whose timestamp is
    // exactly only_ts when given. A missing folder adds nothing; a folder that cannot be listed throws
    // std::system_error.
    explicit ArchiveScan(const std::optional<std::string>& only_ts = std::nullopt);

    std::size_t size() const { return sessions_.size(); }

    // The session at place i (i < size()) with its other files looked up in the listings on this call,
    // so that callers spread that work over their threads.
    ScannedSession session(std::size_t i) const;

    const common::FolderListing& recordings() const { return recordings_; }
    const common::FolderListing& recaps() const { return recaps_; }
    const common::FolderListing& transcripts() const { return transcripts_; }

    // The session with the full path of each of its files.
    SessionFiles files(const ScannedSession& session) const;

private:
    common::FolderListing recordings_;
    common::FolderListing recaps_;
    common::FolderListing transcripts_;
    std::vector<ScannedSession> sessions_;  // the timestamp and the recording or extension video that made each
};

}  // namespace quillora::recap
