#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillora::recap {

// A WAV file's length in seconds from its header (frames / rate; a rate of 0 counts as 16000).
// Never fails: 0.0 for no path or a file that is not a readable PCM WAV.
double wav_duration_seconds(const std::optional<std::filesystem::path>& path);

// The same for a file already open for reading (the caller keeps it) whose size is file_size.
double wav_duration_seconds(int fd, std::int64_t file_size);

}  // namespace quillora::recap
