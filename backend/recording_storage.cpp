#include "backend/recording_storage.h"

#include <chrono>
#include <stdexcept>

#include "backend/backend_log.h"
#include "backend/ffmpeg_runner.h"
#include "engine/common/file_copy.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/kept_original.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/session_file_places.h"

namespace quillora::backend {

namespace fs = std::filesystem;

namespace {

constexpr auto CONVERSION_LIMIT = std::chrono::seconds(1800);
constexpr std::size_t REPORTED_CHARS = 200;

void remove_if_present(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// The original goes into the recordings folder under the name it keeps when its conversion fails,
// before the conversion starts: no crash can then leave it only in the temporary folder. Marked in
// use meanwhile, it is no kept original for the archive or the extension's list until that fails.
fs::path convert_audio(const fs::path& recordings_dir, const UploadParts& parts, const std::string& ts) {
    const fs::path original = common::kept_original_path(recordings_dir, ts);
    common::move_file_with_times(parts.audio_file(), original);
    const common::InUseMark converting(original);
    return _convert_original_audio(recordings_dir, ts);
}

// A browser's recorder writes its WebM a chunk at a time: it carries no duration and no seek index,
// so players show no length and cannot seek. Copied stream by stream into a new WebM, it gets both;
// that replaces the file only once whole, and a file that cannot be copied so stays as it came.
void index_webm(const fs::path& webm) {
    std::string reason;
    try {
        const FfmpegOutcome outcome = _convert_with_ffmpeg(
            {"-fflags", "+genpts", "-i", webm.string(), "-map", "0", "-c", "copy"}, webm, CONVERSION_LIMIT);
        if (outcome.ok) return;
        reason = outcome.reason;
    } catch (const std::exception& e) {
        reason = e.what();  // the file is stored all the same: no reason to fail the upload
    }
    backend_log.warning("webm kept as it came, without an index: %s", reason.c_str());
}

fs::path convert_video(const fs::path& recordings_dir, const UploadParts& parts, const std::string& ts) {
    const fs::path webm = recordings_dir / ("call_" + ts + ".webm");
    common::move_file_with_times(parts.video_file(), webm);

    const fs::path mp4 = recordings_dir / ("call_" + ts + ".mp4");
    const FfmpegOutcome outcome = _convert_with_ffmpeg(
        {"-fflags", "+genpts", "-i", webm.string(), "-c:v", "copy", "-c:a", "aac", "-b:a", "96k", "-movflags",
         "+faststart"},
        mp4, CONVERSION_LIMIT);
    if (outcome.ok) {
        remove_if_present(webm);
        return mp4;
    }
    backend_log.warning("video remux failed, kept webm: %s", outcome.reason.c_str());
    index_webm(webm);
    return webm;
}

}  // namespace

fs::path _convert_original_audio(const fs::path& recordings_dir, const std::string& ts) {
    const fs::path original = common::kept_original_path(recordings_dir, ts);
    const fs::path wav_path = recordings_dir / ("call_" + ts + ".wav");
    const FfmpegOutcome outcome =
        _convert_with_ffmpeg({"-fflags", "+genpts+discardcorrupt", "-i", original.string(), "-vn", "-ac", "1", "-ar",
                              "16000", "-acodec", "pcm_s16le"},
                             wav_path, CONVERSION_LIMIT);
    if (!outcome.ok)
        throw std::runtime_error("estrazione audio fallita (" +
                                 common::utf8_last_chars(common::trim(outcome.text), REPORTED_CHARS) +
                                 "); originale salvato in " + original.filename().string());
    remove_if_present(original);
    return wav_path;
}

StoredRecording _store_recording(const fs::path& recordings_dir, const UploadParts& parts) {
    StoredRecording stored;
    stored.ts = common::reserve_session_timestamp(foundation::session_file_places(recordings_dir));
    stored.wav_path = convert_audio(recordings_dir, parts, stored.ts);
    if (!parts.has_video()) return stored;
    // A browser's recorder sends an empty video when it had no frame to give: no video to keep.
    if (parts.video_is_empty()) {
        backend_log.warning("video of %s is empty (0 bytes): stored without video", stored.ts.c_str());
        return stored;
    }
    stored.video_path = convert_video(recordings_dir, parts, stored.ts);
    return stored;
}

}  // namespace quillora::backend
