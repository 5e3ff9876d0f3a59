#include "engine/audio/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/audio/linear_interpolation.h"
#include "engine/audio/pcm_convert.h"
#include "engine/audio/wav_header.h"
#include "engine/common/partial_file.h"

namespace quillora::audio {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr sf_count_t BLOCK_FRAMES = 65536;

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

// Reads every frame as the mean of its channels. libsndfile hands integer PCM of any width back
// left-aligned in 32 bits, so dividing by 2^31 gives s/32768 for 16 bits, (u-128)/128 for unsigned
// 8 bits and s/2^31 for 32 bits, exactly as each width's own scale would.
AudioTrack read_mono(SNDFILE* file, const SF_INFO& info, const std::filesystem::path& path) {
    AudioTrack out;
    out.reserve(static_cast<std::size_t>(info.frames));
    std::vector<int> block(static_cast<std::size_t>(BLOCK_FRAMES * info.channels));
    sf_count_t remaining = info.frames;
    while (remaining > 0) {
        const sf_count_t got = sf_readf_int(file, block.data(), std::min(remaining, BLOCK_FRAMES));
        if (got <= 0) {
            if (sf_error(file) != SF_ERR_NO_ERROR) fail("Cannot read WAV file", path, sf_strerror(file));
            break;
        }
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

void save_wav(const AudioTrack& audio, const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Written beside the target and renamed into place: a full disk never leaves a cut file under the name.
    common::PartialFile partial(path);
    SndfilePtr file(sf_open(partial.path().c_str(), SFM_WRITE, &info));
    if (!file) fail("Cannot write WAV file", path, sf_strerror(nullptr));

    std::vector<std::int16_t> block;
    for (std::size_t at = 0; at < audio.size(); at += BLOCK_FRAMES) {
        const std::size_t n = std::min<std::size_t>(BLOCK_FRAMES, audio.size() - at);
        block = _float_to_pcm16(std::span(audio).subspan(at, n));
        if (sf_write_short(file.get(), block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            fail("Cannot write WAV file", path, sf_strerror(file.get()));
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

    AudioTrack mono = read_mono(file.get(), info, path);
    if (info.samplerate == SAMPLE_RATE || mono.size() <= 1) return mono;

    const double exact = static_cast<double>(mono.size()) * SAMPLE_RATE / info.samplerate;
    return interpolate_evenly(mono, static_cast<std::size_t>(exact));
}

WavInfo read_wav_info(const std::filesystem::path& path) {
    const WavHeader header = read_wav_header(path);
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
