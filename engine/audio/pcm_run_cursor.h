#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// Walks a track made of 16-bit buffers, each preceded by a stretch of silence, in runs of
// consecutive samples, so that loops over the track read the buffers where they are instead of
// copying them into one track first. Past the end the track reads as silence for ever.
// The buffers and the silence lengths must outlive the cursor.
class PcmRunCursor {
public:
    // A stretch of the track: `length` samples from `samples`, or `length` zeros when samples is null.
    struct Run {
        const std::int16_t* samples;
        std::size_t length;
    };

    // silence_before is empty (no silence) or holds one length per buffer.
    explicit PcmRunCursor(std::span<const PcmBuffer> buffers, std::span<const std::int64_t> silence_before = {});

    // The stretch at the cursor, never empty: past the end, zeros of an unbounded length.
    Run run() const;
    // Moves on by n samples; n may go beyond the current run and past the end.
    void advance(std::size_t n);

private:
    void settle();  // moves past empty stretches

    std::span<const PcmBuffer> buffers_;
    std::span<const std::int64_t> silence_before_;
    std::size_t buffer_ = 0;
    bool in_silence_ = true;  // before buffer_'s samples
    std::size_t offset_ = 0;  // into the current stretch
};

// The next n samples of the track as a track of floats (divided by 32768); the cursor moves on.
AudioTrack read_track(PcmRunCursor& cursor, std::size_t n);

}  // namespace quillora::audio
