// A microphone read through the sound server (PulseAudio, or PipeWire's pulse service), converted by
// the server to the rate and channels asked for.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio_input.h"
#include "platform/linux/record_stream_pulse.h"

namespace quillora::platform {
namespace {

class PulseAudioInput final : public AudioInput {
public:
    PulseAudioInput(const std::string& source_name, const pa_sample_spec& spec, int fragment_frames,
                    AudioBlockHandler on_block, AudioFailureHandler on_failure)
        : on_block_(std::move(on_block)),
          on_failure_(std::move(on_failure)),
          stream_("Quillora microphone", source_name, spec,
                  static_cast<std::uint32_t>(std::max(fragment_frames, 1)) * static_cast<std::uint32_t>(pa_frame_size(&spec)),
                  [this](const void* data, std::size_t bytes) { deliver(data, bytes); },
                  [this](const std::string& why) { on_failure_(why); }) {}

private:
    // Copied out, since the server's piece need not be aligned for floats.
    void deliver(const void* data, std::size_t bytes) {
        if (!data) return;  // a hole: nothing was captured there
        block_.resize(bytes / sizeof(float));
        std::memcpy(block_.data(), data, block_.size() * sizeof(float));
        on_block_(block_);
    }

    AudioBlockHandler on_block_;
    AudioFailureHandler on_failure_;
    std::vector<float> block_;
    pulse::RecordStream stream_;  // last: it ends before what its handlers use
};

}  // namespace

std::unique_ptr<AudioInput> open_audio_input(const std::string& source_name, int channels, int sample_rate,
                                             int fragment_frames, AudioBlockHandler on_block,
                                             AudioFailureHandler on_failure) {
    const pa_sample_spec spec = pulse::capture_spec(PA_SAMPLE_FLOAT32NE, channels, sample_rate);
    return std::make_unique<PulseAudioInput>(source_name, spec, fragment_frames, std::move(on_block), std::move(on_failure));
}

}  // namespace quillora::platform
