#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/audio/audio_track.h"
#include "engine/recap/openai_client.h"
#include "engine/recap/transcription_request.h"

namespace quillora::recap {

inline constexpr int CHUNK_DURATION_SEC = 540;
inline constexpr int _MIN_WHISPER_SAMPLES = audio::SAMPLE_RATE / 10;

// A failed recap step; the message is ready to show to the user. cause() is the failure it wraps,
// if any.
class RecapError : public std::runtime_error {
public:
    explicit RecapError(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// What a successful recap run wrote.
struct RecapResult {
    std::string recap;
    std::string transcript;
    std::filesystem::path recap_path;
    std::filesystem::path transcript_path;
};

// progress(step, i, n): ("transcribing", chunk from 1, chunks), ("diarizing", 0, 0), ("recapping", 0, 0).
using RecapProgress = std::function<void(const std::string& step, int i, int n)>;

// The track cut into chunks of CHUNK_DURATION_SEC that together give it back exactly; a last chunk
// under one second joins the one before. The chunks borrow the track's samples.
std::vector<AudioView> split_audio(const audio::AudioTrack& audio);

// Transcribes the session's track chunk by chunk, labels speakers when the settings ask for it,
// asks the chat model for the recap and writes recaps/recap_<ts>.txt and
// transcripts/transcript_<ts>.txt. Throws RecapError for a missing client, a failed transcription,
// an empty transcript or a failed chat call (nothing written then); a failure to write the files
// is not converted. client may be null (no key set); progress may be empty.
RecapResult transcribe_and_recap(const OpenAIClient* client, const audio::AudioTrack& audio,
                                 const std::filesystem::path& wav_path, const std::string& timestamp,
                                 const RecapProgress& progress = {});

}  // namespace quillora::recap
