#pragma once

#include "engine/audio/audio_track.h"
#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// The recording's one track: the rebuilt loopback and the aligned microphone mixed at fixed gains
// (no clipping), or whichever of them there is at full scale. The buffers are left as they are.
AudioTrack _mix(const CaptureBuffers& captured);

}  // namespace quillora::audio
