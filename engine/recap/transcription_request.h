#pragma once

#include <span>
#include <string>

#include "engine/audio/audio_track.h"
#include "engine/recap/openai_client.h"
#include "engine/recap/whisper_segment.h"

namespace quillora::recap {

// Mono samples at SAMPLE_RATE, borrowed from a track (a chunk or a retry piece).
using AudioView = std::span<const float>;

// Transcribes one piece: writes it as call_<name>.wav in a private folder of the system's temporary
// space, sends one "whisper-1" request in verbose_json with the settings' language (and
// prompt when not empty), and turns the answer's segments into records shifted by offset seconds and
// judged by the filter. The temporary file is gone afterwards in every case. Any failure of the file
// or the request reaches the caller.
WhisperSegments _whisper_segments(const OpenAIClient& client, AudioView audio, double offset,
                                  const std::string& prompt, const std::string& name);

// The records of a verbose_json answer (exposed for tests of the filter on whole answers).
WhisperSegments segments_from_answer(const nlohmann::json& answer, double offset);

}  // namespace quillora::recap
