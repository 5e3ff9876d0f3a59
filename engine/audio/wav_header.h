#pragma once

#include <cstdint>
#include <filesystem>

namespace quillora::audio {

// What the RIFF/WAVE header of a file says, read by our own parser so that headers a general reader
// refuses (a rate of 0) still give their figures.
struct WavHeader {
    int format_tag = 0;           // 1 integer PCM, 3 float, 0xFFFE extensible, ...
    int channels = 0;
    std::int64_t sample_rate = 0;
    int bits_per_sample = 0;
    int block_align = 0;          // bytes per frame
    std::int64_t data_offset = 0;
    std::int64_t data_bytes = 0;  // limited to what the file really holds
};

// Parses the header of a RIFF/WAVE file up to its data chunk. Throws std::runtime_error naming the
// file for a missing file, a file that is not RIFF/WAVE, or a truncated or malformed header.
WavHeader read_wav_header(const std::filesystem::path& path);

}  // namespace quillora::audio
