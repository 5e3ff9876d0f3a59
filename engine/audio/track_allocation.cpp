#include "engine/audio/track_allocation.h"

#include <algorithm>

#include "platform/memory_prefault.h"

namespace quillora::audio {

AudioTrack zeroed_track(std::size_t samples, std::size_t capacity) {
    AudioTrack track;
    track.reserve(std::max(samples, capacity));
    platform::prefault_memory(track.data(), track.capacity() * sizeof(float));
    track.resize(samples);
    return track;
}

}  // namespace quillora::audio
