#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/common/scratch_dir.h"
#include "engine/common/unique_fd.h"

namespace quillora::backend {

// The parts of one upload as they arrive, written straight to a private temporary folder ("audio.webm"
// from the part "file", "video.webm" from the part "video"), so that no upload is ever held in
// memory. The folder goes with the object, whatever happened.
class UploadParts {
public:
    explicit UploadParts(std::uint64_t max_bytes);

    // Multipart reading: a part begins (its field name and file name), then its bytes arrive. Only
    // the first "file" part and the first "video" part that carry a file name are kept; others
    // (form fields among them) are read and dropped. False stops the reading (a write failed, or the upload grew past max_bytes).
    bool begin_part(const std::string& field_name, const std::string& file_name);
    bool receive(const char* data, std::size_t size);
    // Closes the part being written; false when that fails.
    bool finish();

    bool has_audio() const { return has_audio_; }
    bool has_video() const { return has_video_; }
    std::filesystem::path audio_file() const { return folder_ / "audio.webm"; }
    std::filesystem::path video_file() const { return folder_ / "video.webm"; }
    // Whether a part that came holds no byte (or cannot be measured).
    bool audio_is_empty() const { return is_empty(audio_file()); }
    bool video_is_empty() const { return is_empty(video_file()); }

    bool too_large() const { return too_large_; }
    // Why a part could not be written, when it could not.
    const std::optional<std::string>& write_error() const { return write_error_; }

private:
    static bool is_empty(const std::filesystem::path& file);
    bool open_part(const std::filesystem::path& file);
    bool fail(const std::string& what);

    common::ScratchDir folder_;
    std::uint64_t max_bytes_;
    std::uint64_t received_ = 0;
    common::UniqueFd current_;
    std::filesystem::path current_file_;
    bool has_audio_ = false;
    bool has_video_ = false;
    bool too_large_ = false;
    std::optional<std::string> write_error_;
};

}  // namespace quillora::backend
