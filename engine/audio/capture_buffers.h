#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// One kept capture buffer: mono 16-bit samples at SAMPLE_RATE.
using PcmBuffer = std::vector<std::int16_t>;

// What a recording captured, as the recorder hands it to the mix.
struct CaptureBuffers {
    std::vector<PcmBuffer> loopback_buf;  // loopback reads in capture order
    std::vector<double> loopback_ts;      // per read: its end, in seconds after the origin, pauses left out
    std::vector<PcmBuffer> mic_buf;       // microphone blocks in arrival order
};

// The buffers one after the other, as float samples (divided by 32768); at most max_samples of them.
AudioTrack concatenate_to_float(std::span<const PcmBuffer> buffers, std::size_t max_samples = SIZE_MAX);

// The number of samples in all buffers.
std::size_t total_samples(std::span<const PcmBuffer> buffers);

}  // namespace quillora::audio
