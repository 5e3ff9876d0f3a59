/*
 * Adds up the bytes of a session's video and recording and reads the recording's length. The
 * recording is opened once, so its size and its duration come from the same descriptor, even if
 * the name is replaced meanwhile.
 */
#include "controller/listed_media.h"

#include <sys/stat.h>

#include "engine/recap/archive_wav_duration.h"

namespace quillora::controller {

namespace {

std::uintmax_t size_if_present(const common::FolderListing& folder, std::string_view name) {
    return name.empty() ? 0 : folder.file_size(name).value_or(0);
}

}  // namespace

ListedMedia listed_media(const recap::ArchiveScan& scan, const recap::ScannedSession& session) {
    const common::FolderListing& recordings = scan.recordings();
    ListedMedia media;
    media.bytes = size_if_present(recordings, session.video);
    if (session.wav.empty()) return media;
    const common::UniqueFd wav = recordings.open_entry(session.wav);
    // An empty name means no recording, so the video's bytes stand alone.
    struct stat info {};
    if (!wav || ::fstat(wav.get(), &info) != 0) {
        media.bytes += size_if_present(recordings, session.wav);  // it may still be measured unread
        return media;
    }
    // Only a regular file's size counts towards the total.
    if (S_ISREG(info.st_mode)) media.bytes += static_cast<std::uintmax_t>(info.st_size);
    media.wav_seconds = recap::wav_duration_seconds(wav.get(), info.st_size);
    return media;
}

}  // namespace quillora::controller
