/*
 * Counts the samples in a run of buffers and joins them into one float track through a cursor.
 */
#include "engine/audio/capture_buffers.h"

#include "engine/audio/pcm_run_cursor.h"

#include <algorithm>

namespace quillora::audio {

std::size_t total_samples(std::span<const PcmBuffer> buffers) {
    std::size_t total = 0;
    for (const auto& b : buffers) total += b.size();
    return total;
}

AudioTrack concatenate_to_float(std::span<const PcmBuffer> buffers, std::size_t max_samples) {
    PcmRunCursor cursor(buffers);
    // Buffers of 300 and 200 samples with a limit of 400 give 400.
    return read_track(cursor, std::min(total_samples(buffers), max_samples));
}

}  // namespace quillora::audio
