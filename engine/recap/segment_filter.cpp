/*
 * Judges single transcript segments by score and wording, then lists of them: one function adds up
 * the time rejected, the other removes immediate repeats.
 */
#include "engine/recap/segment_filter.h"

#include <algorithm>

#include "engine/common/unicode_case.h"

namespace quillora::recap {

const common::RegexPattern& WORD_RE() {
    static const common::RegexPattern pattern(R"([^\W\d_]{3})");
    return pattern;
}

const common::RegexPattern& HALLUCINATION_RE() {
    static const common::RegexPattern pattern(
        R"(amara\.org|sottotitoli (creati|a cura|e revisione)|subtitles by|iscriviti al canale|)"
        R"(grazie per la visione|thanks for watching|)"
        R"([\x{0400}-\x{04FF}\x{0590}-\x{06FF}\x{3040}-\x{30FF}\x{3400}-\x{9FFF}\x{AC00}-\x{D7AF}])",
        common::RegexPattern::Case::Insensitive);
    return pattern;
}

bool passes_segment_filter(const std::string& text, const SegmentScores& scores) {
    return scores.no_speech_prob < NO_SPEECH_MAX && scores.avg_logprob > AVG_LOGPROB_MIN &&
           scores.compression_ratio < COMPRESSION_RATIO_MAX && WORD_RE().search(text) &&
           !HALLUCINATION_RE().search(text);
}

// A 540-second chunk is degenerate once rejected segments add up to more than 135 seconds; one
// with negative length counts as zero.
bool _is_degenerate(const WhisperSegments& segs, double duration) {
    if (duration <= RETRY_PIECE_SEC * 2) return false;
    double dropped = 0.0;
    for (const WhisperSegment& seg : segs)
        if (!seg.keep) dropped += std::max(0.0, seg.end - seg.start);
    return dropped > DEGENERATE_SHARE * duration;
}

WhisperSegments _drop_repeats(const WhisperSegments& segs) {
    WhisperSegments kept;
    std::string last_lowered;
    for (const WhisperSegment& seg : segs) {
        std::string lowered = common::to_lower_unicode(seg.text);
        // The check on kept lets a first segment with empty text through, since last_lowered also
        // starts empty. Only neighbours are compared: "Sì", "sì", "No", "Sì" becomes "Sì", "No",
        // "Sì".
        if (!kept.empty() && lowered == last_lowered) continue;
        kept.push_back(seg);
        last_lowered = std::move(lowered);
    }
    return kept;
}

}  // namespace quillora::recap
