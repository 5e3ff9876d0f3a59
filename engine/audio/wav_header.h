#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quillora::audio {

// What the RIFF/WAVE header of a file says, read by our own parser so that headers a general reader
// refuses (a rate of 0) still give their figures.
inline constexpr int WAVE_FORMAT_PCM = 1;
inline constexpr int WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct WavHeader {
    int format_tag = 0;           // 1 integer PCM, 3 float, 0xFFFE extensible, ...
    int sample_format = 0;        // what the samples are: format_tag, or for the extensible form the
                                  // code of its standard sub-format GUID (0 for any other GUID)
    int channels = 0;
    std::int64_t sample_rate = 0;
    int bits_per_sample = 0;
    int block_align = 0;          // bytes per frame as stated (readers do not rely on it)
    std::int64_t data_offset = 0;
    std::int64_t data_bytes = 0;  // limited to what the file really holds

    // Bytes of one frame as WAV readers count them: channels times whole bytes per sample (the
    // header's block_align is not trusted); 0 when the header has no channels or no sample width.
    int frame_bytes() const { return channels > 0 && bits_per_sample > 0 ? channels * ((bits_per_sample + 7) / 8) : 0; }
};

// Parses the header of a RIFF/WAVE file up to its data chunk. Throws std::runtime_error naming the
// file for a missing file, a file that is not RIFF/WAVE, or a truncated or malformed header.
WavHeader read_wav_header(const std::filesystem::path& path);

// The same for a file already open for reading (the caller keeps it) whose size is file_size; name
// stands for the file in the errors.
WavHeader read_wav_header(int fd, std::int64_t file_size, std::string_view name);

}  // namespace quillora::audio
