/*
 * Writes an upload's parts to disk as they arrive: begin_part picks the file, receive appends to
 * it and finish closes it. While current_ is empty no kept part is open, and bytes are counted but
 * dropped. begin_part closes the part before it; the last one needs its own finish call.
 */
#include "backend/upload_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/common/temp_names.h"

namespace quillora::backend {

UploadParts::UploadParts(std::uint64_t max_bytes)
    : folder_(std::filesystem::temp_directory_path(), common::TEMP_UPLOAD), max_bytes_(max_bytes) {}

bool UploadParts::is_empty(const std::filesystem::path& file) {
    std::error_code ec;
    // On an error file_size returns the largest value, not 0, so ec is tested too.
    return std::filesystem::file_size(file, ec) == 0 || ec;
}

bool UploadParts::fail(const std::string& what) {
    write_error_ = what + " " + current_file_.filename().string() + ": " + std::strerror(errno);
    current_.reset();
    return false;
}

bool UploadParts::open_part(const std::filesystem::path& file) {
    current_file_ = file;
    current_.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    return current_ ? true : fail("cannot create");
}

bool UploadParts::begin_part(const std::string& field_name, const std::string& file_name) {
    if (!finish()) return false;
    // A part without a file name is a form field, not an uploaded file: it counts as absent.
    if (file_name.empty()) return true;
    if (field_name == "file" && !has_audio_) {
        has_audio_ = true;
        return open_part(audio_file());
    }
    if (field_name == "video" && !has_video_) {
        has_video_ = true;
        return open_part(video_file());
    }
    return true;
}

bool UploadParts::receive(const char* data, std::size_t size) {
    // Dropped parts count too: with a limit of 100, 60 and 40 bytes pass and one more stops the
    // reading.
    received_ += size;
    if (received_ > max_bytes_) {
        too_large_ = true;
        current_.reset();
        return false;
    }
    while (current_ && size > 0) {
        // A write may take less than asked: 600 of 1000 bytes leave 400 for the next turn.
        const ssize_t n = ::write(current_.get(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool UploadParts::finish() {
    if (!current_) return !write_error_;
    // release() gives up the descriptor first, so a failed close is not followed by a second one.
    if (::close(current_.release()) != 0) return fail("cannot write");
    return true;
}

}  // namespace quillora::backend
