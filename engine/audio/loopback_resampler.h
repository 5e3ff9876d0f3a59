#pragma once

#include <cstdint>
#include <span>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// Brings loopback reads from the device rate to SAMPLE_RATE one buffer at a time. Each buffer is
// interpolated on its own; the running totals keep the output length at the exact rate ratio, so
// 512-frame reads at 48 kHz give 171, 170, 171, ... samples without drift.
class LoopbackResampler {
public:
    explicit LoopbackResampler(int device_rate) : rate_(device_rate) {}
    AudioTrack process(std::span<const float> buffer);

private:
    int rate_;
    std::int64_t native_total_ = 0;
    std::int64_t emitted_total_ = 0;
};

}  // namespace quillora::audio
