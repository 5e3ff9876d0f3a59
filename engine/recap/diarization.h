#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/recap/whisper_segment.h"

namespace quillora::recap {

// One stretch of speech by one speaker, seconds from the start of the WAV; the label is opaque.
struct SpeakerTurn {
    double start = 0.0;
    double end = 0.0;
    std::string speaker;
};

inline constexpr std::chrono::seconds DIARIZATION_TIME_LIMIT{600};

// Runs the diarization script in the separate interpreter on wav_path; turns sorted by start.
// Throws std::runtime_error on every failure; never logs.
std::vector<SpeakerTurn> run_diarization(const std::filesystem::path& wav_path, const std::string& hf_token,
                                         std::chrono::milliseconds time_limit = DIARIZATION_TIME_LIMIT);

// The speaker-labelled transcript of segments ("<label> <n>: <text>" lines), or the plain joined
// text when diarization is empty.
std::string align_speakers(const WhisperSegments& whisper_segments, const std::vector<SpeakerTurn>& diarization,
                           const std::string& speaker_label = "Person");

}  // namespace quillora::recap
