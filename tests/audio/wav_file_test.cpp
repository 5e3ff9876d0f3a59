/*
 * Checks how float tracks are stored as 16-bit mono WAV files and how WAV files are read back as
 * 16 kHz mono floats. The writer is tested on the raw bytes on disk first and then by round trips
 * through load_wav. Files that save_wav does not produce, such as other widths, rates and channel
 * counts or damaged headers, are built byte by byte with wav_bytes. Each test works in a temporary
 * folder of its own.
 */
#include "engine/audio/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "engine/audio/pcm_convert.h"
#include "tests/audio/seeded_noise.h"
#include "tests/audio/wav_bytes.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace quillora::audio {
namespace {

using testing::TempDir;
using testing::wav_bytes;
using testing::write_bytes;
using namespace std::string_literals;

// Reads the samples without load_wav, so that writer and reader are not tested against each other
// alone. It takes everything after byte 44 as samples, so it suits only files with the plain
// 44-byte header, and the copy assumes a little-endian machine.
std::vector<std::int16_t> stored_samples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

TEST(SaveWav, ClipsScalesAndTruncates) {
    TempDir dir;
    save_wav({1.5f, 1.0f, 0.99999f, 0.5f, -0.00001f, -1.0f, -1.5f}, dir / "a.wav");
    EXPECT_EQ(stored_samples(dir / "a.wav"),
              (std::vector<std::int16_t>{32767, 32767, 32766, 16383, 0, -32767, -32767}));
}

TEST(SaveWav, WritesTheCanonicalHeader) {
    TempDir dir;
    // An empty track is still a valid file: the header alone.
    save_wav({}, dir / "empty.wav");
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.wav"), 44u);

    save_wav(AudioTrack(1000, 0.25f), dir / "a.wav");
    std::ifstream in(dir / "a.wav", std::ios::binary);
    std::vector<unsigned char> h(44);
    in.read(reinterpret_cast<char*>(h.data()), 44);
    // Header numbers are little-endian, so the byte at the lowest address is the least
    // significant.
    auto u32 = [&](int at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | h[at + 3] << 24; };
    auto u16 = [&](int at) { return h[at] | h[at + 1] << 8; };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus 1000 samples
    // of 2 bytes.
    EXPECT_EQ(u32(4), 36 + 2000);
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16);
    EXPECT_EQ(u16(20), 1);
    EXPECT_EQ(u16(22), 1);
    EXPECT_EQ(u32(24), 16000);
    EXPECT_EQ(u32(28), 32000);
    EXPECT_EQ(u16(32), 2);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    EXPECT_EQ(u32(40), 2000);
    EXPECT_EQ(std::filesystem::file_size(dir / "a.wav"), 2044u);
}

TEST(SaveWav, ReplacesAnExistingFileAndFailsWithoutFolder) {
    TempDir dir;
    save_wav(AudioTrack(5000, 0.1f), dir / "a.wav");
    save_wav(AudioTrack(10, 0.1f), dir / "a.wav");
    // 44 + 10 * 2 = 64 bytes, so nothing of the longer first file remains behind the second.
    EXPECT_EQ(std::filesystem::file_size(dir / "a.wav"), 64u);
    EXPECT_THROW(save_wav(AudioTrack(10), dir / "missing" / "a.wav"), std::runtime_error);
}

// A stretch written where it lies gives the very file its own copy would give: header sizes and
// every sample, across the writer's blocks and from an odd start.
TEST(SaveWav, StretchOfATrackIsWrittenAsItsOwnTrack) {
    TempDir dir;
    const AudioTrack track = testing::seeded_noise(200000, 7, 0.7f);
    const std::span<const float> stretch = std::span(track).subspan(12345, 150001);
    save_wav_samples(stretch, dir / "stretch.wav");
    save_wav(AudioTrack(stretch.begin(), stretch.end()), dir / "copy.wav");
    auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(bytes(dir / "stretch.wav").size(), 44u + 2 * 150001);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files, about 300 KB each.
    EXPECT_TRUE(bytes(dir / "stretch.wav") == bytes(dir / "copy.wav"));
}

// A call of several of the writer's blocks (12.5 s) is stored and read back sample for sample.
TEST(SaveWav, ALongTrackIsStoredAndReadBackSampleForSample) {
    TempDir dir;
    const AudioTrack track = testing::seeded_noise(200000, 11, 0.3f);
    save_wav(track, dir / "long.wav");
    // The expected integers come from the shared converter, so the file writer must round and clip
    // exactly as it does.
    const std::vector<std::int16_t> expected = _float_to_pcm16(track);
    EXPECT_TRUE(stored_samples(dir / "long.wav") == expected);
    const AudioTrack back = load_wav(dir / "long.wav");
    ASSERT_EQ(back.size(), expected.size());
    std::size_t differing = 0;
    // Differences are counted and reported once, not as one failure per sample.
    for (std::size_t i = 0; i < back.size(); ++i) differing += back[i] != pcm16_to_float_sample(expected[i]);
    EXPECT_EQ(differing, 0u);
}

// Ten seconds need 320044 bytes and the disk holds 65536, so the second save runs out of space
// partway. The target must then still be the first file, 44 + 200 = 244 bytes, and no partly
// written file may stay beside it.
TEST(SaveWav, FullDiskFailsAndLeavesTheEarlierFileAsItWas) {
    TempDir dir;
    testing::PrivateTmpfs disk(dir / "disk", 64 * 1024);
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    const auto target = dir / "disk" / "call.wav";
    save_wav(AudioTrack(100, 0.1f), target);

    EXPECT_THROW(save_wav(AudioTrack(16000 * 10, 0.1f), target), std::runtime_error);
    EXPECT_EQ(std::filesystem::file_size(target), 244u);
    EXPECT_EQ(load_wav(target).size(), 100u);
    for (const auto& entry : std::filesystem::directory_iterator(dir / "disk"))
        EXPECT_EQ(entry.path().filename(), "call.wav") << "left behind";
}

// Writing multiplies by 32767 but reading divides by 32768, so a round trip comes back slightly
// smaller: 1.0 returns as 32767 / 32768, and 0.5 as 16383 / 32768.
TEST(LoadWav, RoundTripScalesBy32767Over32768) {
    TempDir dir;
    const AudioTrack track{0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    save_wav(track, dir / "a.wav");
    const AudioTrack back = load_wav(dir / "a.wav");
    ASSERT_EQ(back.size(), track.size());
    EXPECT_EQ(back[1], 16383 / 32768.0f);
    EXPECT_EQ(back[3], 0.999969482421875f);
    EXPECT_EQ(back[4], -32767 / 32768.0f);
}

struct WidthCase {
    int bits;
    std::vector<std::int64_t> raw;
    std::vector<float> expected;
};

TEST(LoadWav, ConvertsEachIntegerWidth) {
    // 8-bit samples are unsigned with silence at 128, so 255 gives 127 / 128 = 0.9921875. The
    // largest 32-bit value rounds up to 2147483648 as a float and gives exactly 1.0, which the
    // largest 16-bit value does not reach.
    const WidthCase cases[] = {
        {16, {32767, -32768, 0}, {0.999969482421875f, -1.0f, 0.0f}},
        {8, {0, 128, 255}, {-1.0f, 0.0f, 0.9921875f}},
        {32, {2147483647LL, -2147483648LL, 1 << 16}, {1.0f, -1.0f, 1.0f / 32768.0f}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        write_bytes(dir / "w.wav", wav_bytes(c.raw, c.bits, 1, 16000));
        EXPECT_EQ(load_wav(dir / "w.wav"), AudioTrack(c.expected));
    }
}

TEST(LoadWav, ReadsTheExtensibleFormLikeThePlainOne) {
    TempDir dir;
    const std::vector<std::int64_t> stereo = {16384, 0, -32768, 32767, 8192, 8192};
    write_bytes(dir / "plain.wav", wav_bytes(stereo, 16, 2, 16000));
    write_bytes(dir / "ext.wav", wav_bytes(stereo, 16, 2, 16000, "", {.extensible = true}));
    EXPECT_EQ(load_wav(dir / "ext.wav"), load_wav(dir / "plain.wav"));
    // Six stored values in two channels are three frames, and each frame becomes one sample.
    EXPECT_EQ(load_wav(dir / "ext.wav").size(), 3u);

    // Extensible samples of a width no reader here takes still name their width.
    write_bytes(dir / "ext40.wav", wav_bytes({1, 2, 3}, 40, 1, 16000, "", {.extensible = true}));
    // The message is checked as well as the type, because a refusal of the format instead of the
    // width would also be a runtime_error.
    try {
        load_wav(dir / "ext40.wav");
        FAIL() << "40-bit accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported WAV sample width: 5");
    }
}

TEST(LoadWav, RefusesWidthsItDoesNotTake) {
    TempDir dir;
    for (int bits : {24, 20, 40, 48, 64}) {
        SCOPED_TRACE(bits);
        write_bytes(dir / "w.wav", wav_bytes({1, 2, 3}, bits, 1, 16000));
        try {
            load_wav(dir / "w.wav");
            FAIL() << bits << "-bit accepted";
        } catch (const std::runtime_error& e) {
            // The width is named in bytes, rounded up: 20 bits are reported as 3 and 40 bits as 5.
            EXPECT_EQ(e.what(), "Unsupported WAV sample width: " + std::to_string((bits + 7) / 8));
        }
    }
}

TEST(LoadWav, MixesChannelsAndResamplesEvenly) {
    TempDir dir;
    // Stereo 48 kHz, 48000 frames: 16000 samples, ends equal the means of the end frames.
    std::vector<std::int64_t> stereo;
    // The two channels follow different patterns, so a mean that drops or repeats a channel gives
    // other values.
    for (int i = 0; i < 48000; ++i) {
        stereo.push_back((i * 7) % 20000 - 10000);
        stereo.push_back((i * 3) % 16000 - 4000);
    }
    write_bytes(dir / "s.wav", wav_bytes(stereo, 16, 2, 48000));
    const AudioTrack s = load_wav(dir / "s.wav");
    ASSERT_EQ(s.size(), 16000u);
    // The first frame is -10000 and -4000, whose mean is -7000. The last frame sits at indices
    // 95998 and 95999.
    EXPECT_FLOAT_EQ(s.front(), (stereo[0] + stereo[1]) / 2.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s.back(), (stereo[95998] + stereo[95999]) / 2.0f / 32768.0f);

    // 32-bit samples are floats before their mean: 16777219 is 16777220 as a float.
    write_bytes(dir / "i.wav", wav_bytes({16777219, 2}, 32, 2, 16000));
    // 16777220 + 2 = 16777222, and the divisor 4294967296 is 2 channels times 2147483648. Adding
    // as integers first would give 16777221, which rounds to 16777220 and fails here.
    EXPECT_EQ(load_wav(dir / "i.wav"), AudioTrack{16777222.0f / 4294967296.0f});

    // 8 kHz 0, 16384, 0 -> positions 0, 0.4, ... 2.0.
    write_bytes(dir / "e.wav", wav_bytes({0, 16384, 0}, 16, 1, 8000));
    const AudioTrack e = load_wav(dir / "e.wav");
    // Six outputs span positions 0 to 2 in steps of 2 / 5 = 0.4. Position 0.8 gives 0.8 * 0.5 =
    // 0.4, and 1.2 gives the same on the way down.
    const float want[] = {0.0f, 0.2f, 0.4f, 0.4f, 0.2f, 0.0f};
    ASSERT_EQ(e.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(e[i], want[i], 1e-7) << i;

    // Position k is k * (len - 1) / (new length - 1): 147 samples at 44.1 kHz put output 39 at
    // 109.5 exactly, halfway between 1 and -1.
    std::vector<std::int64_t> pair(147, 0);
    pair[109] = 1;
    pair[110] = -1;
    write_bytes(dir / "h.wav", wav_bytes(pair, 16, 1, 44100));
    const AudioTrack h = load_wav(dir / "h.wav");
    ASSERT_EQ(h.size(), 53u);
    // 39 * 146 / 52 = 109.5, where 1 and -1 cancel. The test is for exact zero, as a position even
    // slightly off would leave a remainder.
    EXPECT_EQ(h[39], 0.0f);

    // 1000 samples at 44.1 kHz give 362; one sample stays as it is.
    write_bytes(dir / "l.wav", wav_bytes(std::vector<std::int64_t>(1000, 100), 16, 1, 44100));
    // 1000 * 16000 / 44100 = 362.8, so the new length is cut down, not rounded.
    EXPECT_EQ(load_wav(dir / "l.wav").size(), 362u);
    write_bytes(dir / "o.wav", wav_bytes({1234}, 16, 1, 44100));
    // By the same rule one sample would shrink to none, and the position formula needs at least
    // two, so it has to be a case of its own.
    EXPECT_EQ(load_wav(dir / "o.wav"), AudioTrack{1234 / 32768.0f});

    // At 16 kHz nothing is resampled.
    std::vector<std::int64_t> ramp(777);
    for (int i = 0; i < 777; ++i) ramp[i] = i * 40 - 15000;
    write_bytes(dir / "r.wav", wav_bytes(ramp, 16, 1, 16000));
    const AudioTrack r = load_wav(dir / "r.wav");
    ASSERT_EQ(r.size(), 777u);
    for (int i = 0; i < 777; ++i) ASSERT_EQ(r[i], ramp[i] / 32768.0f);
}

// Files the reader cannot take give an error, never a crash or a huge allocation.
TEST(LoadWav, RefusesMalformedFiles) {
    TempDir dir;
    // Single header bytes are overwritten: 22 is the low byte of the channel count, 20 that of the
    // format code, where 3 means float, and 40 to 43 hold the data size. The last becomes
    // 0x7fffffff, about 2 GB, in a file with 6 bytes of samples.
    std::string zero_rate = wav_bytes({1, 2}, 16, 1, 0);
    std::string zero_channels = wav_bytes({1, 2}, 16, 1, 16000);
    zero_channels[22] = 0;
    std::string float_format = wav_bytes({0, 0}, 32, 1, 16000);
    float_format[20] = 3;
    std::string huge_data = wav_bytes({1, 2, 3}, 16, 1, 16000);
    huge_data[40] = huge_data[41] = huge_data[42] = static_cast<char>(0xff);
    huge_data[43] = 0x7f;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "hello, this is no audio file at all"},
        {"riff only", "RIFF\x24\0\0\0WAVE"s},
        {"cut in the format chunk", wav_bytes({1, 2}, 16, 1, 16000).substr(0, 30)},
        {"rate 0", zero_rate},
        {"no channels", zero_channels},
        {"float samples", float_format},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_bytes(dir / "bad.wav", bytes);
        EXPECT_THROW(load_wav(dir / "bad.wav"), std::runtime_error);
    }
    EXPECT_THROW(load_wav(dir / "missing.wav"), std::runtime_error);

    // A data size far beyond the file: only what is there is read.
    write_bytes(dir / "huge.wav", huge_data);
    EXPECT_EQ(load_wav(dir / "huge.wav").size(), 3u);
}

TEST(ReadWavInfo, GivesHeaderFiguresEvenForRateZero) {
    TempDir dir;
    save_wav(AudioTrack(16000 * 3), dir / "a.wav");
    const WavInfo a = read_wav_info(dir / "a.wav");
    EXPECT_EQ(a.frames, 48000);
    EXPECT_EQ(a.sample_rate, 16000);
    EXPECT_EQ(a.channels, 1);

    write_bytes(dir / "z.wav", wav_bytes(std::vector<std::int64_t>(20, 0), 16, 2, 0));
    const WavInfo z = read_wav_info(dir / "z.wav");
    // 20 stored values in two channels are 10 frames. A rate of 0 is reported as it stands here,
    // although load_wav refuses such a file.
    EXPECT_EQ(z.frames, 10);
    EXPECT_EQ(z.sample_rate, 0);
    EXPECT_EQ(z.channels, 2);

    // Extra chunks before the data are skipped.
    write_bytes(dir / "x.wav", wav_bytes(std::vector<std::int64_t>(6, 0), 16, 1, 8000, "LIST\x03\0\0\0abc\0"s));
    EXPECT_EQ(read_wav_info(dir / "x.wav").frames, 6);
    EXPECT_EQ(load_wav(dir / "x.wav").size(), 12u);
    // Data chunks past the first few hundred bytes, their header whole or cut by that boundary.
    for (std::size_t pad : {460u, 464u, 468u, 2000u}) {
        const std::string list = "LIST"s + std::string{static_cast<char>(pad & 0xff), static_cast<char>(pad >> 8), 0, 0} +
                                 std::string(pad, 'p');
        write_bytes(dir / "far.wav", wav_bytes(std::vector<std::int64_t>(6, 0), 16, 1, 8000, list));
        EXPECT_EQ(read_wav_info(dir / "far.wav").frames, 6) << pad;
    }

    // A recording cut by a crash: the header claims ten minutes, the file holds one second.
    write_bytes(dir / "cut.wav", testing::cut_wav_bytes(16000, 16000 * 600, 16000));
    // The count comes from the 32000 bytes present, at 2 bytes per frame, not from the 9600000
    // frames claimed.
    EXPECT_EQ(read_wav_info(dir / "cut.wav").frames, 16000);
    EXPECT_EQ(load_wav(dir / "cut.wav").size(), 16000u);

    // The file ends right after the name of the format chunk, before its size.
    write_bytes(dir / "bad.wav", "RIFF\x24\0\0\0WAVEfmt "s);
    EXPECT_THROW(read_wav_info(dir / "bad.wav"), std::runtime_error);
    EXPECT_THROW(read_wav_info(dir / "none.wav"), std::runtime_error);
}

}  // namespace
}  // namespace quillora::audio
