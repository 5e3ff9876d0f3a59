#pragma once

#include "engine/audio/audio_track.h"

namespace quillora::audio {

// Channels of the microphone stream and of the session WAV.
inline constexpr int CHANNELS = 1;

// Span in seconds of the sliding minimum over the loopback lag.
inline constexpr double LOOPBACK_SETTLE_WINDOW_SEC = 1.0;
// Least rise in seconds of the settled loopback lag that is filled with silence.
inline constexpr double LOOPBACK_GAP_MIN_SEC = 0.05;

// Microphone alignment: estimate automatically before falling back to the manual "mic_delay_ms".
inline constexpr bool AUTO_SYNC_ENABLED = true;
inline constexpr double MIC_SYNC_MAX_LAG_SEC = 1.0;
inline constexpr int MIC_SYNC_WINDOW_SEC = 90;
inline constexpr double MIC_SYNC_MIN_CONFIDENCE = 0.12;

// Gains of the two tracks in the mix (not settings).
inline constexpr float LOOPBACK_GAIN = 0.65f;
inline constexpr float MIC_GAIN = 0.45f;

}  // namespace quillora::audio
