#pragma once

#include "engine/common/regex_pattern.h"
#include "engine/recap/whisper_segment.h"

namespace quillora::recap {

inline constexpr double NO_SPEECH_MAX = 0.6;
inline constexpr double AVG_LOGPROB_MIN = -1.0;
inline constexpr double COMPRESSION_RATIO_MAX = 2.4;
inline constexpr double DEGENERATE_SHARE = 0.25;
inline constexpr int RETRY_PIECE_SEC = 30;

// Three letters in a row (word characters that are neither digits nor the underscore).
const common::RegexPattern& WORD_RE();
// Caption credits, channel phrases and non-Latin scripts that the model writes over silence.
const common::RegexPattern& HALLUCINATION_RE();

// The model's confidence figures of one answered segment; a missing figure counts as 0.0.
struct SegmentScores {
    double no_speech_prob = 0.0;
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
};

// Whether a segment with this trimmed text and these scores is kept in the transcript.
bool passes_segment_filter(const std::string& text, const SegmentScores& scores);

// Whether a piece of duration seconds lost more than DEGENERATE_SHARE of its time to the filter
// (pieces of at most 2 × RETRY_PIECE_SEC seconds never do).
bool _is_degenerate(const WhisperSegments& segs, double duration);

// A new list without segments whose text, lower-cased, equals the one last kept.
WhisperSegments _drop_repeats(const WhisperSegments& segs);

}  // namespace quillora::recap
