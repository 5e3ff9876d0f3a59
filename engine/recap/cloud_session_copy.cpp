/*
 * Copies a session's files to WebDAV and then, unless the settings keep them, deletes the local
 * media. Both entry points run inside false_on_failure, so a caller gets nothing when WebDAV is
 * off, else true or false. In upload_session_to_cloud the result of the media upload alone decides
 * the answer and the deletion; the recap and transcript results are only logged.
 */
#include "engine/recap/cloud_session_copy.h"

#include "engine/foundation/log.h"
#include "engine/foundation/settings.h"
#include "engine/recap/cloud_storage.h"

namespace quillora::recap {

namespace fs = std::filesystem;

namespace {

bool given_and_present(const std::optional<fs::path>& path) { return path && !path->empty() && fs::exists(*path); }

void delete_local_media(const std::optional<fs::path>& wav_path, const std::optional<fs::path>& video_path,
                        const fs::path& uploaded) {
    // A raw screen video holds no sound: the WAV is the only audio left of the session.
    const bool raw_screen_video = uploaded.filename().string().starts_with("video_raw_");
    // After an upload of call_X.mp4 both the WAV and the video go; after video_raw_X.mkv only the
    // video does.
    if (!raw_screen_video && given_and_present(wav_path)) fs::remove(*wav_path);
    // A video that is present was itself the uploaded file, because the upload prefers it to the
    // WAV.
    if (given_and_present(video_path)) fs::remove(*video_path);
}

// The copy is optional: whatever fails is logged as "<what>: <failure>" with its report and answers false.
template <class Work>
std::optional<bool> false_on_failure(const char* what, Work work) {
    try {
        return work();
    } catch (const std::exception& e) {
        foundation::_log.exception("%s: %s", what, e.what());
    } catch (...) {
        foundation::_log.exception("%s: %s", what, "unknown failure");
    }
    // Both handlers end here. A deletion that throws after a good upload also answers false.
    return false;
}

}  // namespace

std::optional<bool> upload_session_to_cloud(const std::optional<fs::path>& wav_path,
                                            const std::optional<fs::path>& video_path,
                                            const std::optional<fs::path>& recap_path,
                                            const std::optional<fs::path>& transcript_path) {
    return false_on_failure("Cloud upload skipped", [&]() -> std::optional<bool> {
        // Loaded inside the guarded work, so that a failure to read the settings is logged too
        // instead of reaching the caller.
        const auto settings = foundation::_load_settings();
        if (!is_enabled(settings)) return std::nullopt;

        // This may be unset or name a missing WAV. Then the result for "recording" is absent or
        // false, so *media below is read only when it is set.
        const std::optional<fs::path> media = given_and_present(video_path) ? video_path : wav_path;
        const UploadResults results = upload_session(settings, media, recap_path, transcript_path);
        foundation::_log.info("Cloud upload results: %s", results.dump().c_str());

        const bool media_uploaded = results.value("recording", false);
        if (media_uploaded && !keep_local_media(settings)) delete_local_media(wav_path, video_path, *media);
        return media_uploaded;
    });
}

std::optional<bool> upload_recap_to_cloud(const fs::path& recap_path) {
    return false_on_failure("Cloud recap upload skipped", [&]() -> std::optional<bool> {
        const auto settings = foundation::_load_settings();
        if (!is_enabled(settings)) return std::nullopt;
        return upload_file(recap_path, settings, "recaps");
    });
}

}  // namespace quillora::recap
