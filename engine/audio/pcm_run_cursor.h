#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/audio/audio_track.h"
#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// Silence put into a track of buffers: `samples` zeros right before buffer `before`.
struct SilenceInsert {
    std::size_t before = 0;
    std::size_t samples = 0;
};

// Walks a track made of 16-bit buffers, with silence put in before some of them, in runs of
// consecutive samples, so that loops over the track read the buffers where they are instead of
// copying them into one track first. Past the end the track reads as silence for ever.
// The buffers and the silences must outlive the cursor.
class PcmRunCursor {
public:
    // A stretch of the track: `length` samples from `samples`, or `length` zeros when samples is null.
    struct Run {
        const std::int16_t* samples;
        std::size_t length;
    };

    // silences are in the order of their buffers, at most one per buffer.
    explicit PcmRunCursor(std::span<const PcmBuffer> buffers, std::span<const SilenceInsert> silences = {});

    // The stretch at the cursor, never empty: past the end, zeros of an unbounded length.
    Run run() const;
    // Moves on by n samples; n may go beyond the current run and past the end.
    void advance(std::size_t n);

private:
    std::size_t silence_here() const;  // the silence before buffer_, 0 for none
    void settle();                     // moves past empty and used-up stretches

    std::span<const PcmBuffer> buffers_;
    std::span<const SilenceInsert> silences_;
    std::size_t buffer_ = 0;
    std::size_t silence_ = 0;  // the first silence not yet passed
    bool in_silence_ = true;   // before buffer_'s samples
    std::size_t offset_ = 0;   // into the current stretch
};

// The next n samples of the track as a track of floats (divided by 32768); the cursor moves on.
AudioTrack read_track(PcmRunCursor& cursor, std::size_t n);
// The same written to out[0, n).
void read_samples(PcmRunCursor& cursor, float* out, std::size_t n);

}  // namespace quillora::audio
