#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// The spool of a recording: what the recorder captured, kept on disk as it comes so that a run that
// dies still leaves its call behind. After an 8-byte mark, one record per kept buffer, all numbers in
// the host's (little-endian) byte order:
//   sync word (u32, SPOOL_RECORD_SYNC), CRC-32 (u32) of every byte of the record after it,
//   kind (u32: 'L' loopback, 'M' microphone), sample count (u32), the loopback buffer's timestamp
//   (f64, 0 for the microphone), then the samples (int16).
// The sync word and the checksum let a reader step over a damaged record to the next whole one.
// Spools of earlier versions (SPOOL_MARK_V1) have records of kind, count, timestamp and samples only.
inline constexpr std::string_view SPOOL_MARK = "QLSPOOL2";
inline constexpr std::string_view SPOOL_MARK_V1 = "QLSPOOL1";
inline constexpr std::uint32_t SPOOL_RECORD_SYNC = 0x52534C51;  // "QLSR" as it lies in the file

// The records of fresh buffers, appended to out (after SPOOL_MARK).
void append_spool_records(const CaptureBuffers& fresh, std::string& out);

// A file that holds no spool at all: empty, or without a spool's mark.
class NotASpoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a spool gave back.
struct SpoolReading {
    CaptureBuffers captured;
    // Bytes after the mark that no whole record holds and that are not a last record cut short (a
    // run that died while appending leaves one): what damage cost. 0 when the spool was read to its end.
    std::uintmax_t damaged_bytes = 0;
    bool read_to_end() const { return damaged_bytes == 0; }
};

// Every whole record of a spool, in the recorder's form: a damaged record is stepped over to the
// next whole one (for a spool of SPOOL_MARK_V1, to the next place where records chain on again).
// Throws NotASpoolError for a file without a spool's mark, std::runtime_error when the file cannot
// be read.
SpoolReading read_spool_file(const std::filesystem::path& path);

// The buffers of read_spool_file, whatever damage cost.
CaptureBuffers read_spool(const std::filesystem::path& path);

}  // namespace quillora::audio
