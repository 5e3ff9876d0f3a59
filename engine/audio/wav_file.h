#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/audio/audio_track.h"
#include "engine/audio/wav_header.h"

namespace quillora::audio {

// Writes audio as a mono 16-bit PCM WAV at SAMPLE_RATE (clipped to [-1, 1], scaled by 32767,
// truncated). Does not create the folder. The file appears under path only once whole (a full disk
// leaves any earlier file there as it was). Throws std::runtime_error on failure.
void save_wav(const AudioTrack& audio, const std::filesystem::path& path);
// The same for any stretch of a track, written from where it lies (a chunk needs no copy of its own).
void save_wav_samples(std::span<const float> samples, const std::filesystem::path& path);

// Whether the WAV at path is one of ours (mono 16-bit PCM at SAMPLE_RATE) whose first samples are
// samples as save_wav writes them, and not all silence (silence tells no WAV from another). Throws
// std::runtime_error when the file cannot be read.
bool wav_begins_with(const std::filesystem::path& path, std::span<const float> samples);

// Reads a WAV back as a mono track (see the reading rules of the WAV Part). Throws
// std::runtime_error with a clear text for a file it cannot take.
AudioTrack load_wav(const std::filesystem::path& path);

// The header's frame count and frame rate, without reading the samples. Throws std::runtime_error.
struct WavInfo {
    std::int64_t frames = 0;
    int sample_rate = 0;
    int channels = 0;
};
WavInfo read_wav_info(const std::filesystem::path& path);
// The same figures from a header already read from path (named in the error text).
WavInfo wav_info(const WavHeader& header, const std::filesystem::path& path);

}  // namespace quillora::audio
