/*
 * Pairs the given folder and two process-wide ones with their lists of name parts; those two are
 * read at each call, so init_paths must have run before.
 */
#include "engine/foundation/session_file_places.h"

#include "engine/foundation/paths.h"

namespace quillora::foundation {

std::vector<common::SessionFilePlace> session_file_places(const std::filesystem::path& recordings_dir) {
    return {
        {recordings_dir, {"call_", "recording_ext_", "video_raw_", ".call_"}},
        {RECAPS_DIR, {"recap_", "recap_ext_", "recap_reprocess_"}},
        {TRANSCRIPTS_DIR, {"transcript_", "transcript_ext_", "transcript_reprocess_"}},
    };
}

}  // namespace quillora::foundation
