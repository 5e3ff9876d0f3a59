#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/audio/audio_constants.h"
#include "engine/audio/wav_file.h"
#include "engine/common/unique_fd.h"
#include "engine/recap/archive_wav_duration.h"
#include "tests/audio/wav_bytes.h"
#include "tests/archive/archive_fixture.h"

namespace quillora::recap {
namespace {

namespace fs = std::filesystem;
using quillora::testing::wav_bytes;
using quillora::testing::WavForm;

// A mono WAV of the given frames of silence, with whatever rate and format its header should say.
std::string pcm_wav(std::uint32_t frames, std::uint32_t rate, const WavForm& form = {}, int bits = 16) {
    return wav_bytes(std::vector<std::int64_t>(frames, 0), bits, 1, rate, "", form);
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

// A recording cut by a crash shows the length it still holds, not the one its header claims.
TEST_F(WavDuration, OfACutRecordingIsWhatTheFileHolds) {
    write("recordings/cut.wav", quillora::testing::cut_wav_bytes(24000, 16000 * 600, 16000));
    EXPECT_DOUBLE_EQ(wav_duration_seconds(at("recordings/cut.wav")), 1.5);
}

// The archive shows the length that reading the recording gives, whatever the header's layout.
TEST_F(WavDuration, AgreesWithTheSamplesTheReaderLoads) {
    const std::vector<std::int64_t> stereo(2 * 8000, 100);  // 8000 frames, half a second at 16 kHz
    const struct {
        const char* name;
        WavForm form;
    } cases[] = {
        {"plain", {}},
        {"frame size stated too small", {.block_align = 2}},
        {"frame size stated too large", {.block_align = 8}},
        {"extensible form", {.extensible = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("recordings/s.wav", wav_bytes(stereo, 16, 2, 16000, "", c.form));
        const double loaded = static_cast<double>(audio::load_wav(at("recordings/s.wav")).size()) / audio::SAMPLE_RATE;
        EXPECT_DOUBLE_EQ(loaded, 0.5);
        EXPECT_DOUBLE_EQ(wav_duration_seconds(at("recordings/s.wav")), loaded);
    }
}

TEST_F(WavDuration, AnythingUnreadableIsZero) {
    write("recordings/notes.wav", "not a wav file at all, just text");
    write("recordings/float.wav", pcm_wav(32000, 16000, {.format = 3}, 32));
    write("recordings/float_ext.wav", pcm_wav(32000, 16000, {.format = 3, .extensible = true}, 32));
    EXPECT_EQ(wav_duration_seconds(at("recordings/notes.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(at("recordings/float.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(at("recordings/float_ext.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(at("recordings/missing.wav")), 0.0);
    EXPECT_EQ(wav_duration_seconds(std::nullopt), 0.0);
}

// The archive list reads the recording it has already opened: the same figures as from its path.
TEST_F(WavDuration, OfAnOpenFileIsThatOfItsPath) {
    write("recordings/a.wav", pcm_wav(24000, 48000));
    write("recordings/cut.wav", quillora::testing::cut_wav_bytes(24000, 16000 * 600, 16000));
    write("recordings/notes.wav", "not a wav file at all, just text");
    write("recordings/float.wav", pcm_wav(32000, 16000, {.format = 3}, 32));
    for (const char* name : {"recordings/a.wav", "recordings/cut.wav", "recordings/notes.wav", "recordings/float.wav"}) {
        SCOPED_TRACE(name);
        const common::UniqueFd file(::open(at(name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        EXPECT_EQ(wav_duration_seconds(file.get(), static_cast<std::int64_t>(fs::file_size(at(name)))),
                  wav_duration_seconds(at(name)));
    }
}

}  // namespace
}  // namespace quillora::recap
