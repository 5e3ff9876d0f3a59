/*
 * Turns a recorded track into a transcript and a recap, and saves both. The audio is cut into
 * chunks that are transcribed in order, each prompted with the end of the text before it; the
 * accepted segments may then be relabelled by speaker, and the resulting text goes to the chat
 * model. Transcription and chat failures end the run as RecapError, while a diarization failure
 * only falls back to the plain transcript. Files are written last, so a run that fails earlier
 * leaves saved ones untouched.
 */
#include "engine/recap/recap_pipeline.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/tool_discovery.h"
#include "engine/foundation/ui_strings.h"
#include "engine/recap/archive_recap_editing.h"
#include "engine/recap/diarization.h"
#include "engine/recap/gpt_models.h"
#include "engine/recap/segment_filter.h"
#include "engine/recap/system_prompt.h"

namespace quillora::recap {

using audio::SAMPLE_RATE;
using foundation::_log;
using foundation::S;

namespace {

constexpr size_t CHUNK_SAMPLES = size_t(CHUNK_DURATION_SEC) * SAMPLE_RATE;
constexpr size_t RETRY_PIECE_SAMPLES = size_t(RETRY_PIECE_SEC) * SAMPLE_RATE;
constexpr size_t PROMPT_TAIL_CHARS = 800;

// A stored value that is not text counts as no token.
std::string hf_token_setting() {
    nlohmann::ordered_json token = foundation::setting("hf_token", "");
    return token.is_string() ? token.get<std::string>() : "";
}

// Needs the setting, a token and an available tool; the tool is looked for only when the first two
// hold.
bool diarization_wanted() {
    return foundation::is_truthy(foundation::setting("diarization_enabled", false)) &&
           !hf_token_setting().empty() && foundation::_diarization_available();
}

std::string join_texts(const WhisperSegments& segs) {
    std::string joined;
    for (const WhisperSegment& seg : segs) {
        // The first segment is recognised by its address, so the loop variable must stay a
        // reference; a copy would put a blank in front of the text.
        if (&seg != &segs.front()) joined += ' ';
        joined += seg.text;
    }
    return joined;
}

// Empty lines are kept: "a", "" and "b" give "a", a blank line, then "b".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return joined;
}

// A degenerate chunk again, in RETRY_PIECE_SEC pieces with the same prompt; their segments replace
// the first attempt's whatever they hold.
WhisperSegments transcribe_in_pieces(const OpenAIClient& client, AudioView chunk, double offset,
                                     const std::string& prompt, const std::string& chunk_name) {
    WhisperSegments segs;
    for (size_t j = 0; j < chunk.size(); j += RETRY_PIECE_SAMPLES) {
        AudioView piece = chunk.subspan(j, std::min(RETRY_PIECE_SAMPLES, chunk.size() - j));
        // A last piece below the minimum length is dropped without a request.
        if (piece.size() < size_t(_MIN_WHISPER_SAMPLES)) continue;
        // The piece number keeps names apart: chunk 2 gives "_part2_0", "_part2_1" and so on after
        // the timestamp.
        std::string name = chunk_name + "_" + std::to_string(j / RETRY_PIECE_SAMPLES);
        // Adding the piece's own start in seconds keeps segment times relative to the whole
        // recording, which the match with speaker turns depends on.
        WhisperSegments more =
            _whisper_segments(client, piece, offset + double(j) / SAMPLE_RATE, prompt, name);
        segs.insert(segs.end(), more.begin(), more.end());
    }
    return segs;
}

// Transcribes one chunk, with at most one second round in pieces. The result of that round is not
// tested for degeneracy again, so the retry cannot loop.
WhisperSegments transcribe_chunk(const OpenAIClient& client, AudioView chunk, int i, const std::string& prompt,
                                 const std::string& ts) {
    // Holds because split_audio starts chunk i at exactly i full chunk lengths, even when the last
    // one was lengthened.
    const double offset = double(i) * CHUNK_DURATION_SEC;
    const std::string name = ts + "_part" + std::to_string(i);
    WhisperSegments segs = _whisper_segments(client, chunk, offset, prompt, name);
    // The length comes from the samples, since the last chunk may be shorter or slightly longer
    // than the nominal duration.
    if (!_is_degenerate(segs, double(chunk.size()) / SAMPLE_RATE)) return segs;
    _log.warning("Whisper chunk %d degenerate, retrying in %d s pieces", i + 1, RETRY_PIECE_SEC);
    return transcribe_in_pieces(client, chunk, offset, prompt, name);
}

// The transcript in one line per chunk, plus every accepted segment of the run.
struct PlainTranscript {
    std::string text;
    WhisperSegments segments;
};

// Chunks run strictly one after the other because each prompt needs the text of an earlier one.
// One failed chunk ends the whole run; no partial transcript is returned.
template <class Progress>
PlainTranscript transcribe_chunks(const OpenAIClient& client, const std::vector<AudioView>& chunks,
                                  const std::string& ts, Progress&& progress) {
    PlainTranscript result;
    std::vector<std::string> parts;
    std::string prev_tail;
    const int n = static_cast<int>(chunks.size());
    for (int i = 0; i < n; ++i) {
        progress("transcribing", i + 1, n);
        WhisperSegments segs;
        try {
            segs = transcribe_chunk(client, chunks[i], i, prev_tail, ts);
        } catch (const std::exception& e) {
            _log.exception("Whisper chunk %d failed: %s", i + 1, e.what());
            // The original exception travels along as the cause, next to the message for the user.
            throw RecapError(S("err_whisper") + e.what(), std::current_exception());
        }
        WhisperSegments accepted;
        // Rejected segments go first, so that _drop_repeats compares only those that could be
        // kept.
        std::copy_if(segs.begin(), segs.end(), std::back_inserter(accepted), [](const auto& s) { return s.keep; });
        accepted = _drop_repeats(accepted);
        _log.info("Whisper chunk %d: kept %d of %d segments", i + 1, int(accepted.size()), int(segs.size()));
        std::string chunk_text = join_texts(accepted);
        // A chunk without text leaves the previous tail in place, so the prompt after a silent
        // stretch still carries the last words spoken.
        if (!chunk_text.empty()) prev_tail = common::utf8_last_chars(chunk_text, PROMPT_TAIL_CHARS);
        result.segments.insert(result.segments.end(), accepted.begin(), accepted.end());
        // Pushed even when empty, so the text keeps one line per chunk.
        parts.push_back(std::move(chunk_text));
    }
    result.text = join_lines(parts);
    return result;
}

// The speaker-labelled transcript, or nothing when diarization failed or labelled no segment (the
// plain transcript then stands, so that the transcript is never lost).
std::optional<std::string> label_speakers(const std::filesystem::path& wav_path, const WhisperSegments& segments) {
    try {
        std::vector<SpeakerTurn> turns = run_diarization(wav_path, hf_token_setting());
        std::string labelled = align_speakers(segments, turns, S("speaker_label"));
        // align_speakers leaves out segments that overlap no turn, so turns that miss all the
        // speech give an empty text.
        if (common::trim(labelled).empty()) {
            _log.warning("Diarization labelled no segment, plain transcript used");
            return std::nullopt;
        }
        return labelled;
    } catch (const std::exception& e) {
        _log.warning("Diarization failed, plain transcript used: %s", e.what());
    } catch (...) {
        _log.warning("Diarization failed, plain transcript used: %s", "unknown failure");
    }
    return std::nullopt;
}

// A malformed answer throws, but a message whose content is absent, null or not text yields "",
// which the caller saves as an empty recap.
std::string first_choice_content(const nlohmann::json& answer) {
    if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
        answer["choices"].empty())
        throw std::runtime_error("the answer holds no choices");
    const nlohmann::json& choice = answer["choices"][0];
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object())
        throw std::runtime_error("the answer's first choice holds no message");
    const nlohmann::json& message = choice["message"];
    auto content = message.find("content");
    return content != message.end() && content->is_string() ? content->get<std::string>() : "";
}

std::string ask_for_recap(const OpenAIClient& client, const std::string& transcript, bool has_speaker_labels) {
    // The setting is sent as stored, whatever its JSON type; only the log line converts it to
    // text.
    nlohmann::ordered_json model = foundation::setting("gpt_model", std::string(DEFAULT_GPT_MODEL));
    _log.info("Calling GPT model=%s ...", (model.is_string() ? model.get<std::string>() : model.dump()).c_str());
    try {
        nlohmann::ordered_json request;
        request["model"] = model;
        request["messages"] = nlohmann::ordered_json::array({
            {{"role", "system"}, {"content", _build_system_prompt(has_speaker_labels)}},
            {{"role", "user"}, {"content", "Trascrizione:\n\n" + transcript}},
        });
        return first_choice_content(client.create_chat_completion(request));
    } catch (const std::exception& e) {
        _log.exception("GPT call failed: %s", e.what());
        // Covers both a failed request and an answer without a usable choice.
        throw RecapError(S("err_gpt") + e.what(), std::current_exception());
    }
}

}  // namespace

// Cuts the track into views without copying samples, so the track must outlive the chunks. The
// count rounds up, so two and a half chunk lengths give three chunks, and an empty track still
// gives one empty chunk.
std::vector<AudioView> split_audio(const audio::AudioTrack& audio) {
    const AudioView all(audio);
    const size_t count = std::max<size_t>(1, (all.size() + CHUNK_SAMPLES - 1) / CHUNK_SAMPLES);
    std::vector<AudioView> chunks;
    for (size_t k = 0; k < count; ++k) {
        size_t first = std::min(k * CHUNK_SAMPLES, all.size());
        chunks.push_back(all.subspan(first, std::min(CHUNK_SAMPLES, all.size() - first)));
    }
    // A remainder under one second joins the chunk before it instead of being sent alone; a single
    // short chunk has no neighbour and stays as it is.
    if (chunks.size() >= 2 && chunks.back().size() < size_t(SAMPLE_RATE)) {
        size_t tail = chunks.back().size();
        chunks.pop_back();
        // The two views are adjacent in the same track, so a longer view from the same start
        // covers both.
        chunks.back() = AudioView(chunks.back().data(), chunks.back().size() + tail);
    }
    return chunks;
}

RecapResult transcribe_and_recap(const OpenAIClient* client, const audio::AudioTrack& audio,
                                 const std::filesystem::path& wav_path, const std::string& timestamp,
                                 const RecapProgress& progress) {
    // Both refusals come before any request or file is made.
    if (!client) throw RecapError(S("err_no_key"));
    // The timestamp names files: one that could leave the archive folders is refused outright.
    if (!common::is_safe_session_timestamp(timestamp))
        throw std::invalid_argument("session timestamp not usable as a file name");

    // Wraps the optional callback, so the steps below can report without testing for it.
    auto _p = [&progress](const char* step, int i = 0, int n = 0) {
        if (!progress) return;
        try {
            progress(step, i, n);
        } catch (...) {  // a failing progress display never stops a run
        }
    };

    _log.info("Starting transcription (%lld samples)...", static_cast<long long>(audio.size()));
    const std::vector<AudioView> chunks = split_audio(audio);
    const bool use_diarization = diarization_wanted();

    PlainTranscript plain = transcribe_chunks(*client, chunks, timestamp, _p);
    // Trimmed because silent chunks leave bare line breaks: three of them give two newlines, not
    // an empty string.
    if (common::trim(plain.text).empty()) throw RecapError(S("err_empty_transcript"));

    std::string transcript = plain.text;
    bool has_speaker_labels = false;
    if (use_diarization && !plain.segments.empty()) {
        _p("diarizing");
        // Text and flag change together, so the system prompt mentions speaker labels only when
        // the transcript has them.
        if (auto labelled = label_speakers(wav_path, plain.segments)) {
            transcript = std::move(*labelled);
            has_speaker_labels = true;
        }
    }

    _p("recapping");
    std::string recap = ask_for_recap(*client, transcript, has_speaker_labels);

    std::filesystem::create_directories(foundation::RECAPS_DIR);
    std::filesystem::create_directories(foundation::TRANSCRIPTS_DIR);
    // Names depend only on the timestamp, so a second run for the same session replaces its
    // earlier files.
    RecapResult result{std::move(recap), std::move(transcript),
                       foundation::RECAPS_DIR / ("recap_" + timestamp + ".txt"),
                       foundation::TRANSCRIPTS_DIR / ("transcript_" + timestamp + ".txt")};
    // Each file is replaced as a whole, so a reader does not meet a half-written recap.
    common::write_file_atomic(result.recap_path.string(), result.recap);
    common::write_file_atomic(result.transcript_path.string(), result.transcript);
    // A first version the user's edit had set aside belongs to the recap just replaced: left there,
    // the new recap would read as edited and a restore would bring the old one back.
    std::filesystem::remove(_recap_original_path(timestamp));
    _log.info("Recap and transcript saved for %s", timestamp.c_str());
    return result;
}

}  // namespace quillora::recap
