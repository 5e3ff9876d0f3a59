/*
 * Turns a span of samples into timed and judged segments: the samples go into a temporary WAV
 * file, the file into one request, and the JSON answer through a parser that needs no network. The
 * scratch folder is a local object, so it lasts until the answer has been read and is removed on
 * an exception too.
 */
#include "engine/recap/transcription_request.h"

#include <stdexcept>

#include "engine/audio/wav_file.h"
#include "engine/common/scratch_dir.h"
#include "engine/common/temp_names.h"
#include "engine/common/text.h"
#include "engine/foundation/settings.h"
#include "engine/recap/segment_filter.h"

namespace quillora::recap {

namespace {

// A missing or null score becomes 0.0, which passes the filter's limits, so a segment is not lost
// for want of figures.
double number_or_zero(const nlohmann::json& seg, const char* key) {
    auto it = seg.find(key);
    return it != seg.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Times get no default: 0.0 would silently move the segment to the start of its piece.
double required_time(const nlohmann::json& seg, const char* key) {
    auto it = seg.find(key);
    if (it == seg.end() || !it->is_number())
        throw std::runtime_error(std::string("transcription segment without a numeric '") + key + "'");
    return it->get<double>();
}

// A setting that is not a string is sent as its JSON text, so null becomes "null".
std::string transcription_language() {
    nlohmann::ordered_json language = foundation::setting("language", "it");
    return language.is_string() ? language.get<std::string>() : language.dump();
}

}  // namespace

WhisperSegments segments_from_answer(const nlohmann::json& answer, double offset) {
    WhisperSegments result;
    // An answer without a segments array yields an empty list, whereas a malformed entry inside
    // the array throws.
    if (!answer.is_object() || !answer.contains("segments") || !answer["segments"].is_array()) return result;
    for (const nlohmann::json& seg : answer["segments"]) {
        if (!seg.is_object()) throw std::runtime_error("transcription segment is not an object");
        auto text_it = seg.find("text");
        std::string text = text_it != seg.end() && text_it->is_string() ? common::trim(text_it->get<std::string>()) : "";
        SegmentScores scores{number_or_zero(seg, "no_speech_prob"), number_or_zero(seg, "avg_logprob"),
                             number_or_zero(seg, "compression_ratio")};
        bool keep = passes_segment_filter(text, scores);
        // Rejected segments stay in the list with keep false, so that _is_degenerate can add up
        // their time. A start of 12.5 in a piece at offset 540 becomes 552.5.
        result.push_back({required_time(seg, "start") + offset, required_time(seg, "end") + offset, std::move(text), keep});
    }
    return result;
}

WhisperSegments _whisper_segments(const OpenAIClient& client, AudioView audio, double offset,
                                  const std::string& prompt, const std::string& name) {
    // A private folder of the system's temporary space: nobody can guess or pre-empt the piece's
    // path, and a piece left by a crash is swept by the system, never by hand out of the archive.
    common::ScratchDir scratch(std::filesystem::temp_directory_path(), common::TEMP_TRANSCRIBE);
    const std::filesystem::path wav = scratch / ("call_" + name + ".wav");
    audio::save_wav_samples(audio, wav);
    nlohmann::json answer = client.create_transcription(
        {"whisper-1", wav, "verbose_json", transcription_language(), prompt});
    return segments_from_answer(answer, offset);
}

}  // namespace quillora::recap
