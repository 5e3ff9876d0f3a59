#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillora::testing {

// The bytes of a plain integer-PCM WAV file of any width, channel count and rate (samples given as
// the raw stored integers; 8-bit ones unsigned), with optional chunks before the data chunk.
inline std::string wav_bytes(const std::vector<std::int64_t>& raw, int bits, int channels, std::uint32_t rate,
                             const std::string& extra_chunks = "") {
    auto put = [](std::string& s, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const int width = bits / 8;
    std::string data;
    for (std::int64_t v : raw) put(data, static_cast<std::uint64_t>(v), width);
    std::string out = "RIFF";
    put(out, 4 + 24 + extra_chunks.size() + 8 + data.size(), 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, static_cast<std::uint64_t>(channels), 2);
    put(out, rate, 4);
    put(out, static_cast<std::uint64_t>(rate) * channels * width, 4);
    put(out, static_cast<std::uint64_t>(channels * width), 2);
    put(out, static_cast<std::uint64_t>(bits), 2);
    out += extra_chunks;
    out += "data";
    put(out, data.size(), 4);
    return out + data;
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quillora::testing
