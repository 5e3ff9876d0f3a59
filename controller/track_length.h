#pragma once

#include <cstddef>

#include "engine/audio/audio_track.h"
#include "engine/recap/recap_pipeline.h"

namespace quillora::controller {

// A track shorter than the transcription service takes holds no call worth keeping or recapping.
inline bool too_short(const audio::AudioTrack& audio) {
    return audio.size() < static_cast<std::size_t>(recap::_MIN_WHISPER_SAMPLES);
}

}  // namespace quillora::controller
