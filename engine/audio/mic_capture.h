#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <portaudio.h>

#include "engine/audio/capture_buffers.h"
#include "engine/audio/kept_blocks.h"
#include "engine/audio/live_figures.h"
#include "engine/audio/pause_timeline.h"
#include "engine/audio/portaudio_session.h"
#include "platform/audio_input.h"

namespace quillora::audio {

// The microphone of a recording: 32-bit float blocks, mono, SAMPLE_RATE, from the device at an index
// of the microphones' list (list_audio_devices): a sound-server source is read through the server in
// small blocks, a device of PortAudio's own through a PortAudio callback stream. Blocks that arrive
// while paused are dropped.
class MicCapture {
public:
    // Opens and starts the capture; throws std::runtime_error with the failure's text ("Invalid
    // device" for an index the list does not hold). Writes level_mic of figures.
    MicCapture(int device_index, std::shared_ptr<const PauseTimeline> pauses, std::shared_ptr<LiveFigures> figures);
    ~MicCapture();  // closes as close() does
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // Stops and closes the capture, ignoring failures; the callback has ended when it returns.
    void close();
    // The kept blocks (after close).
    std::vector<PcmBuffer> take_blocks();
    // The kept blocks as they grow, for the recording's spool.
    std::shared_ptr<const KeptBlocks> kept_blocks() const { return blocks_; }

    // One block of the callback (mic_cb).
    void mic_cb(const float* indata, unsigned long frames, PaStreamCallbackFlags status);

private:
    void open_server_source(const std::string& source);
    void open_portaudio_device(int device_index);

    std::optional<PortAudioSession> library_;  // only while a PortAudio stream is used
    std::shared_ptr<const PauseTimeline> pauses_;
    std::shared_ptr<LiveFigures> figures_;
    PaStream* stream_ = nullptr;
    std::unique_ptr<platform::AudioInput> input_;
    std::shared_ptr<KeptBlocks> blocks_ = std::make_shared<KeptBlocks>();
};

}  // namespace quillora::audio
