#pragma once

#include <memory>
#include <vector>

#include <portaudio.h>

#include "engine/audio/capture_buffers.h"
#include "engine/audio/kept_blocks.h"
#include "engine/audio/live_figures.h"
#include "engine/audio/pause_timeline.h"
#include "engine/audio/portaudio_session.h"

namespace quillora::audio {

// The microphone of a recording: a PortAudio callback stream of 32-bit floats, mono, SAMPLE_RATE,
// on a device index of PortAudio's list. Blocks that arrive while paused are dropped.
class MicCapture {
public:
    // Opens and starts the stream; throws std::runtime_error with the library's text. Writes
    // level_mic of figures.
    MicCapture(int device_index, std::shared_ptr<const PauseTimeline> pauses, std::shared_ptr<LiveFigures> figures);
    ~MicCapture();  // closes as close() does
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // Stops and closes the stream, ignoring failures; the callback has ended when it returns.
    void close();
    // The kept blocks (after close).
    std::vector<PcmBuffer> take_blocks();
    // The kept blocks as they grow, for the recording's spool.
    std::shared_ptr<const KeptBlocks> kept_blocks() const { return blocks_; }

    // One block of the callback (mic_cb).
    void mic_cb(const float* indata, unsigned long frames, PaStreamCallbackFlags status);

private:
    PortAudioSession library_;
    std::shared_ptr<const PauseTimeline> pauses_;
    std::shared_ptr<LiveFigures> figures_;
    PaStream* stream_ = nullptr;
    std::shared_ptr<KeptBlocks> blocks_ = std::make_shared<KeptBlocks>();
};

}  // namespace quillora::audio
