#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "engine/common/in_use_mark.h"

namespace quillora::audio {

// The open file of a recording's spool: made with its mark (capture_spool_file.h) or not at all,
// grown by whole stretches of records, forced to the disk, deleted. Marked in use while open. Not
// safe for concurrent calls: its owner serialises them.
class SpoolDiskFile {
public:
    SpoolDiskFile() = default;  // no file
    // Makes path (it must not exist) holding the spool's mark. Throws std::system_error, leaving no
    // file behind.
    explicit SpoolDiskFile(const std::filesystem::path& path);

    bool is_open() const { return mark_.fd() >= 0; }
    // Appends bytes whole. False when they cannot be (errno tells why): the file is cut back to what
    // it held before.
    bool append(std::string_view bytes);
    // Forces what was appended to the disk, the first time with the file's name in its folder.
    // False when it cannot (errno tells why).
    bool flush();
    // Whether something was appended since the last flush.
    bool unflushed() const { return unflushed_; }
    // The room the file takes on disk: its allocated blocks; 0 without a file.
    std::uintmax_t allocated_bytes() const;
    // Deletes the file and closes it, which frees its room. Never throws.
    void remove();

private:
    std::filesystem::path path_;
    common::InUseMark mark_;
    std::uintmax_t end_ = 0;
    bool unflushed_ = false;
    bool name_flushed_ = false;
};

}  // namespace quillora::audio
