#pragma once

#include <cstdint>

#include "engine/recap/archive_scan.h"

namespace quillora::controller {

// What the archive list shows of a session's recording and video.
struct ListedMedia {
    double wav_seconds = 0.0;  // the recording's length from its header; 0 without a readable PCM WAV
    std::uintmax_t bytes = 0;  // the sizes of the recording and the video, a file that is gone counting 0
};

// Both from one opening of the recording in the scan's recordings folder, and one look at the video.
// Never fails.
ListedMedia listed_media(const recap::ArchiveScan& scan, const recap::ScannedSession& session);

}  // namespace quillora::controller
