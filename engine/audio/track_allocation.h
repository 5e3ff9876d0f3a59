#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// A track whose memory is claimed in one go: the tracks that stop makes run to hundreds of megabytes,
// and faulting them in page by page would cost more than the work on them. The pages of a large
// claim are first written by a few short-lived background threads while the caller goes on with
// its first `ready` samples, which are zeros and usable at once through head(). finish() lends the
// caller's thread to what is left, waits for the rest and gives the track of `samples` samples:
// zeros wherever the caller wrote nothing. Destroying an unfinished claim waits for its threads.
// The constructor throws std::bad_alloc.
class TrackClaim {
public:
    TrackClaim(std::size_t capacity, std::size_t ready);
    ~TrackClaim();
    TrackClaim(const TrackClaim&) = delete;
    TrackClaim& operator=(const TrackClaim&) = delete;

    std::span<float> head() { return track_; }
    // samples <= capacity; room for the whole capacity stays kept.
    AudioTrack finish(std::size_t samples);

private:
    struct Pages;  // the part written by the threads, shared with them
    AudioTrack track_;
    std::shared_ptr<Pages> pages_;
};

// A track of `samples` zeros claimed as above, with room for at least `capacity` samples so that it
// can grow that far in place; returns when all its pages are written. Throws std::bad_alloc.
AudioTrack zeroed_track(std::size_t samples, std::size_t capacity = 0);

}  // namespace quillora::audio
