#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quillora::platform {

// A capture of one input source of the sound system (a microphone), pushed as interleaved 32-bit
// float samples in the layout asked for; the sound system converts from the source's own.
class AudioInput {
public:
    virtual ~AudioInput() = default;  // ends the capture; no handler runs once it has returned
};

// Handlers run on the sound system's own thread, one call at a time; they must be quick, and what
// they throw is dropped with the block. on_block gets each delivered block; on_failure is called once when capture breaks
// (the source vanished, the server went), after which no block comes.
using AudioBlockHandler = std::function<void(std::span<const float> samples)>;
using AudioFailureHandler = std::function<void(const std::string& why)>;

// Opens and starts a capture of the named source in blocks of about fragment_frames frames.
// Throws std::runtime_error when the source cannot be opened.
std::unique_ptr<AudioInput> open_audio_input(const std::string& source_name, int channels, int sample_rate,
                                             int fragment_frames, AudioBlockHandler on_block,
                                             AudioFailureHandler on_failure);

}  // namespace quillora::platform
