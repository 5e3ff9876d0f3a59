#pragma once

#include <filesystem>
#include <optional>

namespace quillora::recap {

// A WAV file's length in seconds from its header (frames / rate; a rate of 0 counts as 16000).
// Never fails: 0.0 for no path or a file that is not a readable PCM WAV.
double wav_duration_seconds(const std::optional<std::filesystem::path>& path);

}  // namespace quillora::recap
