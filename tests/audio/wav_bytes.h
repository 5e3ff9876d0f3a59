#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillora::testing {

// How the format chunk of wav_bytes is written: the format code (1 integer PCM, 3 float), in the
// extensible form (tag 0xFFFE, the code in the sub-format GUID) or not, and bytes per frame as stated
// (0: channels times the sample width).
struct WavForm {
    std::uint16_t format = 1;
    bool extensible = false;
    int block_align = 0;
};

// The bytes of an integer-PCM WAV file of any width, channel count and rate (samples given as the
// raw stored integers; 8-bit ones unsigned), with optional chunks before the data chunk.
inline std::string wav_bytes(const std::vector<std::int64_t>& raw, int bits, int channels, std::uint32_t rate,
                             const std::string& extra_chunks = "", const WavForm& form = {}) {
    auto put = [](std::string& s, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const int width = (bits + 7) / 8;
    const int block_align = form.block_align ? form.block_align : channels * width;
    std::string data;
    for (std::int64_t v : raw) put(data, static_cast<std::uint64_t>(v), width);
    std::string format;
    put(format, form.extensible ? 0xFFFE : form.format, 2);
    put(format, static_cast<std::uint64_t>(channels), 2);
    put(format, rate, 4);
    put(format, static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(block_align), 4);
    put(format, static_cast<std::uint64_t>(block_align), 2);
    put(format, static_cast<std::uint64_t>(bits), 2);
    if (form.extensible) {
        put(format, 22, 2);                                     // size of what follows
        put(format, static_cast<std::uint64_t>(bits), 2);       // valid bits
        put(format, channels == 1 ? 0x4 : 0x3, 4);              // speaker positions
        put(format, form.format, 2);                            // the sub-format GUID
        format += std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
    }
    std::string out = "RIFF";
    put(out, 4 + 8 + format.size() + extra_chunks.size() + 8 + data.size(), 4);
    out += "WAVEfmt ";
    put(out, format.size(), 4);
    out += format;
    out += extra_chunks;
    out += "data";
    put(out, data.size(), 4);
    return out + data;
}

// A mono 16-bit WAV cut short, as by a crash while recording: its header claims frames_claimed, the
// file holds frames_held.
inline std::string cut_wav_bytes(std::uint32_t frames_held, std::uint32_t frames_claimed, std::uint32_t rate) {
    std::string out = wav_bytes(std::vector<std::int64_t>(frames_held, 0), 16, 1, rate);
    const std::uint64_t claimed = 2ull * frames_claimed;
    for (int i = 0; i < 4; ++i) {
        out[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);             // the data chunk's size
        out[4 + i] = static_cast<char>(((claimed + 36) >> (8 * i)) & 0xff);     // the RIFF size
    }
    return out;
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quillora::testing
