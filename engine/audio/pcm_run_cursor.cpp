/*
 * Presents a list of 16-bit buffers and the silences between them as one continuous track. The
 * position is a buffer, a silence index and an offset, and settle() restores it after construction
 * and each advance, so that run() can answer without searching. read_samples() alternates run()
 * and advance() until its count is met.
 */
#include "engine/audio/pcm_run_cursor.h"

#include <algorithm>
#include <limits>

#include "engine/audio/pcm_convert.h"
#include "engine/audio/track_allocation.h"

namespace quillora::audio {

PcmRunCursor::PcmRunCursor(std::span<const PcmBuffer> buffers, std::span<const SilenceInsert> silences)
    : buffers_(buffers), silences_(silences) {
    settle();
}

std::size_t PcmRunCursor::silence_here() const {
    return silence_ < silences_.size() && silences_[silence_].before == buffer_ ? silences_[silence_].samples : 0;
}

// Carries the offset over used-up stretches: with buffers of 3 and 5 samples and 2 zeros before
// the second, advance(4) from the start leaves offset 1 inside those zeros.
void PcmRunCursor::settle() {
    while (buffer_ < buffers_.size()) {
        const std::size_t length = in_silence_ ? silence_here() : buffers_[buffer_].size();
        if (offset_ < length) return;
        offset_ -= length;
        if (in_silence_) {
            if (silence_ < silences_.size() && silences_[silence_].before == buffer_) ++silence_;
            in_silence_ = false;
        } else {
            in_silence_ = true;
            ++buffer_;
        }
    }
}

PcmRunCursor::Run PcmRunCursor::run() const {
    // The unbounded length lets callers take the minimum with what they still need.
    if (buffer_ >= buffers_.size()) return {nullptr, std::numeric_limits<std::size_t>::max()};
    if (in_silence_) return {nullptr, silence_here() - offset_};
    const PcmBuffer& b = buffers_[buffer_];
    return {b.data() + offset_, b.size() - offset_};
}

void PcmRunCursor::advance(std::size_t n) {
    if (buffer_ >= buffers_.size()) return;
    offset_ += n;
    settle();
}

AudioTrack read_track(PcmRunCursor& cursor, std::size_t n) {
    AudioTrack track = zeroed_track(n);
    read_samples(cursor, track.data(), n);
    return track;
}

void read_samples(PcmRunCursor& cursor, float* out, std::size_t n) {
    while (n > 0) {
        const PcmRunCursor::Run run = cursor.run();
        const std::size_t k = std::min(n, run.length);
        if (run.samples)
            pcm16_to_float({run.samples, k}, out);
        else
            std::fill(out, out + k, 0.0f);
        cursor.advance(k);
        out += k;
        n -= k;
    }
}

}  // namespace quillora::audio
