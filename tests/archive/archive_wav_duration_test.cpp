#include <gtest/gtest.h>

#include <cstdint>

#include "engine/recap/archive_wav_duration.h"
#include "tests/archive/archive_fixture.h"

namespace quillora::recap {
namespace {

// A canonical mono WAV of the given frames, with whatever rate and format its header should say
// (1 integer PCM, 3 float).
std::string pcm_wav(std::uint32_t frames, std::uint32_t rate, std::uint16_t format = 1, std::uint16_t bits = 16) {
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::uint16_t frame_bytes = bits / 8;
    const std::uint32_t data = frames * frame_bytes;
    return "RIFF" + u32(36 + data) + "WAVE" + "fmt " + u32(16) + u16(format) + u16(1) + u32(rate) +
           u32(rate * frame_bytes) + u16(frame_bytes) + u16(bits) + "data" + u32(data) + std::string(data, '\0');
}

class WavDuration : public testing::ArchiveTest {};

TEST_F(WavDuration, IsFramesOverTheHeaderRate) {
    write("recordings/a.wav", pcm_wav(32000, 16000));
    write("recordings/b.wav", pcm_wav(24000, 48000));
    write("recordings/c.wav", pcm_wav(32000, 0));
    EXPECT_DOUBLE_EQ(wav_duration_seconds(at("recordings/a.wav")), 2.0);
    EXPECT_DOUBLE_EQ(wav_duration_seconds(at("recordings/b.wav")), 0.5);
    EXPECT_DOUBLE_EQ(wav_duration_seconds(at("recordings/c.wav")), 2.0);
}

TEST_F(WavDuration, AnythingUnreadableIsZero) {
    write("recordings/notes.wav", "not a wav file at all, just text");
    write("recordings/float.wav", pcm_wav(32000, 16000, 3, 32));
    EXPECT_EQ(wav_duration_seconds(at("recordings/notes.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(at("recordings/float.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(at("recordings/missing.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(std::nullopt), 0.0);
}

}  // namespace
}  // namespace quillora::recap
