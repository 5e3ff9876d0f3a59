#include "engine/audio/wav_file.h"

#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/audio/linear_interpolation.h"
#include "engine/audio/pcm_convert.h"
#include "engine/audio/wav_header.h"
#include "engine/common/partial_file.h"
#include "engine/common/unique_fd.h"
#include "platform/file_writeback.h"
#include "platform/memory_prefault.h"

namespace quillora::audio {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr sf_count_t BLOCK_FRAMES = 65536;
// How much is written before the disk is asked to take it: the flush at the end then waits for the
// last stretch only, not for the whole file (hundreds of megabytes for hours of audio).
constexpr std::int64_t WRITEBACK_BYTES = std::int64_t{8} << 20;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + why);
}

// Bytes per sample of an integer-PCM subtype; 0 for anything that is not integer PCM.
int integer_pcm_width(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: return 4;
        default: return 0;
    }
}

// What a read of libsndfile gave: its frame count, 0 at the end of the data; a read error fails.
sf_count_t frames_read(SNDFILE* file, sf_count_t got, const std::filesystem::path& path) {
    if (got <= 0 && sf_error(file) != SF_ERR_NO_ERROR) fail("Cannot read WAV file", path, sf_strerror(file));
    return std::max<sf_count_t>(got, 0);
}

// The program's own files, mono 16-bit, block by block through the vectorised conversion: s/32768
// is exactly what the general reader below gives for them. The track's memory is claimed in one go
// (hours of audio are hundreds of megabytes) and each block goes in as a whole.
AudioTrack read_mono_pcm16(SNDFILE* file, const SF_INFO& info, const std::filesystem::path& path) {
    AudioTrack out;
    out.reserve(static_cast<std::size_t>(info.frames));
    platform::prefault_memory(out.data(), out.capacity() * sizeof(float));
    std::vector<std::int16_t> block(static_cast<std::size_t>(BLOCK_FRAMES));
    std::vector<float> converted(block.size());
    sf_count_t remaining = info.frames;
    while (remaining > 0) {
        const sf_count_t got = frames_read(file, sf_read_short(file, block.data(), std::min(remaining, BLOCK_FRAMES)), path);
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        pcm16_to_float(std::span(block).first(n), converted.data());
        out.insert(out.end(), converted.begin(), converted.begin() + static_cast<std::ptrdiff_t>(n));
        remaining -= got;
    }
    return out;
}

// Reads every frame as the mean of its channels. libsndfile hands integer PCM of any width back
// left-aligned in 32 bits, so dividing by 2^31 gives s/32768 for 16 bits, (u-128)/128 for unsigned
// 8 bits and s/2^31 for 32 bits, exactly as each width's own scale would.
AudioTrack read_mono(SNDFILE* file, const SF_INFO& info, const std::filesystem::path& path) {
    AudioTrack out;
    out.reserve(static_cast<std::size_t>(info.frames));
    std::vector<int> block(static_cast<std::size_t>(BLOCK_FRAMES * info.channels));
    sf_count_t remaining = info.frames;
    while (remaining > 0) {
        const sf_count_t got = frames_read(file, sf_readf_int(file, block.data(), std::min(remaining, BLOCK_FRAMES)), path);
        if (got == 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const int* frame = block.data() + f * info.channels;
            // Each sample becomes a 32-bit float before the mean (which rounds 32-bit samples).
            double sum = 0.0;
            for (int c = 0; c < info.channels; ++c) sum += static_cast<float>(frame[c]) / 2147483648.0f;
            out.push_back(static_cast<float>(sum / info.channels));
        }
        remaining -= got;
    }
    return out;
}

// The sample widths in bytes that are read; any other fails with the width named.
void check_width(int width) {
    if (width != 1 && width != 2 && width != 4)
        throw std::runtime_error("Unsupported WAV sample width: " + std::to_string(width));
}

// Integer PCM of a width no reader here takes (5 to 8 bytes) is refused by the general reader as an
// unknown format; our own header says which width it was.
void refuse_unsupported_width(const std::filesystem::path& path) {
    WavHeader header;
    try {
        header = read_wav_header(path);
    } catch (const std::runtime_error&) {
        return;
    }
    if (header.sample_format != WAVE_FORMAT_PCM || header.channels <= 0 || header.bits_per_sample <= 0) return;
    check_width((header.bits_per_sample + 7) / 8);
}

}  // namespace

void save_wav(const AudioTrack& audio, const std::filesystem::path& path) { save_wav_samples(audio, path); }

void save_wav_samples(std::span<const float> audio, const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Written beside the target and renamed into place: a full disk never leaves a cut file under the name.
    common::PartialFile partial(path);
    SndfilePtr file(sf_open(partial.path().c_str(), SFM_WRITE, &info));
    if (!file) fail("Cannot write WAV file", path, sf_strerror(nullptr));
    // Our own descriptor on the file, only to hand the disk what is written as it comes.
    const common::UniqueFd writeback(::open(partial.path().c_str(), O_RDONLY | O_CLOEXEC));
    std::int64_t written = 0, handed = 0;

    // Converted block by block into one buffer that stays in the cache, and handed to the file as
    // it is: the samples are already in the file's byte order, so libsndfile need not copy them again.
    static_assert(std::endian::native == std::endian::little, "WAV samples are written in the host's byte order");
    std::vector<std::int16_t> block(static_cast<std::size_t>(std::min<sf_count_t>(BLOCK_FRAMES, static_cast<sf_count_t>(audio.size()))));
    for (std::size_t at = 0; at < audio.size(); at += BLOCK_FRAMES) {
        const std::size_t n = std::min<std::size_t>(BLOCK_FRAMES, audio.size() - at);
        float_to_pcm16(audio.subspan(at, n), block.data());
        const auto bytes = static_cast<sf_count_t>(n * sizeof(std::int16_t));
        if (sf_write_raw(file.get(), block.data(), bytes) != bytes) fail("Cannot write WAV file", path, sf_strerror(file.get()));
        written += bytes;
        if (written - handed >= WRITEBACK_BYTES) {
            platform::start_writeback(writeback.get(), handed);
            handed = written;
        }
    }
    if (const int rc = sf_close(file.release()); rc != 0) fail("Cannot write WAV file", path, sf_error_number(rc));
    try {
        partial.commit();
    } catch (const std::system_error& e) {
        fail("Cannot write WAV file", path, e.what());
    }
}

AudioTrack load_wav(const std::filesystem::path& path) {
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        const std::string why = sf_strerror(nullptr);
        refuse_unsupported_width(path);
        fail("Cannot read WAV file", path, why);
    }

    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) fail("Cannot read WAV file", path, "not a WAV file");
    const int width = integer_pcm_width(info.format & SF_FORMAT_SUBMASK);
    if (width == 0) fail("Cannot read WAV file", path, "not an integer-PCM WAV file");
    check_width(width);
    if (info.channels <= 0) fail("Cannot read WAV file", path, "no channels");
    if (info.samplerate <= 0) fail("Cannot read WAV file", path, "sample rate of 0");

    AudioTrack mono = width == 2 && info.channels == 1 ? read_mono_pcm16(file.get(), info, path)
                                                       : read_mono(file.get(), info, path);
    if (info.samplerate == SAMPLE_RATE || mono.size() <= 1) return mono;

    const double exact = static_cast<double>(mono.size()) * SAMPLE_RATE / info.samplerate;
    return interpolate_evenly(mono, static_cast<std::size_t>(exact));
}

bool wav_begins_with(const std::filesystem::path& path, std::span<const float> samples) {
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) fail("Cannot read WAV file", path, sf_strerror(nullptr));
    if (info.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16) || info.channels != 1 || info.samplerate != SAMPLE_RATE ||
        info.frames < static_cast<sf_count_t>(samples.size()))
        return false;
    std::vector<std::int16_t> stored(static_cast<std::size_t>(BLOCK_FRAMES)), expected(stored.size());
    bool sound = false;
    for (std::size_t at = 0; at < samples.size(); at += BLOCK_FRAMES) {
        const std::size_t n = std::min<std::size_t>(BLOCK_FRAMES, samples.size() - at);
        if (frames_read(file.get(), sf_read_short(file.get(), stored.data(), static_cast<sf_count_t>(n)), path) !=
            static_cast<sf_count_t>(n))
            return false;
        float_to_pcm16(samples.subspan(at, n), expected.data());
        if (!std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n), stored.begin())) return false;
        sound = sound || std::any_of(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n),
                                     [](std::int16_t s) { return s != 0; });
    }
    return sound;
}

WavInfo read_wav_info(const std::filesystem::path& path) { return wav_info(read_wav_header(path), path); }

WavInfo wav_info(const WavHeader& header, const std::filesystem::path& path) {
    const int frame_bytes = header.frame_bytes();
    if (frame_bytes <= 0)
        throw std::runtime_error("Cannot read WAV file " + path.string() + ": no channels or sample width");
    WavInfo info;
    info.frames = header.data_bytes / frame_bytes;  // as the sample reader counts them
    info.sample_rate = static_cast<int>(std::min<std::int64_t>(header.sample_rate, INT32_MAX));
    info.channels = header.channels;
    return info;
}

}  // namespace quillora::audio
