#pragma once

#include <cstddef>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// A track of `samples` zeros whose memory is claimed in one go: the tracks that stop makes run to
// hundreds of megabytes, and faulting them in page by page would cost more than the work on them.
// Room for at least `capacity` samples is kept, so that the track can grow that far in place.
// Tracks of many megabytes have their pages first written by a few short-lived background threads
// at once; the call returns when all of them are done. Throws std::bad_alloc.
AudioTrack zeroed_track(std::size_t samples, std::size_t capacity = 0);

}  // namespace quillora::audio
