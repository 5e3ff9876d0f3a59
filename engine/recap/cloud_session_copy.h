#pragma once

#include <filesystem>
#include <optional>

namespace quillora::recap {

// The WebDAV copy of a finished session, with the settings read afresh from the file. Uploads the
// video (the WAV when there is none), the recap and the transcript; after a successful media upload
// the local media are deleted unless the settings keep them (the WAV stays beside a raw screen video,
// which has no sound). Nothing when WebDAV is off; else whether the media upload succeeded.
// Never throws: failures are logged and answer false.
std::optional<bool> upload_session_to_cloud(const std::optional<std::filesystem::path>& wav_path,
                                            const std::optional<std::filesystem::path>& video_path,
                                            const std::optional<std::filesystem::path>& recap_path,
                                            const std::optional<std::filesystem::path>& transcript_path);

// Replaces the WebDAV copy of one recap (after an edit or a restore). Nothing when WebDAV is off;
// else whether the upload succeeded. Never throws.
std::optional<bool> upload_recap_to_cloud(const std::filesystem::path& recap_path);

}  // namespace quillora::recap
