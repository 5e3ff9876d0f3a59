#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// The spool of a recording: what the recorder captured, kept on disk as it comes so that a run that
// dies still leaves its call behind. After an 8-byte mark, one record per kept buffer:
// kind (u32: 'L' loopback, 'M' microphone), sample count (u32), the loopback buffer's timestamp (f64,
// 0 for the microphone), then the samples (int16); all in the host's (little-endian) byte order.
inline constexpr std::string_view SPOOL_MARK = "QLSPOOL1";

// The records of fresh buffers, appended to out.
void append_spool_records(const CaptureBuffers& fresh, std::string& out);

// What a spool holds, in the recorder's form. A last record cut short (the run died while writing
// it) is left out. Throws std::runtime_error when the file cannot be read or is no spool.
CaptureBuffers read_spool(const std::filesystem::path& path);

}  // namespace quillora::audio
