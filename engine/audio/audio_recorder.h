#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/audio/audio_device.h"
#include "engine/audio/audio_track.h"
#include "engine/audio/capture_buffers.h"
#include "engine/audio/live_figures.h"
#include "engine/audio/pause_timeline.h"

namespace quillora::platform {
class LoopbackStream;
}

namespace quillora::audio {

class CaptureSpool;
struct SpoolStatus;
class LoopbackReader;
class MicCapture;

// A start that could not record anything; its text is meant for the user.
class RecorderStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Records one call: what the PC plays (the loopback device) and a microphone, each on its own
// thread, with pause and resume, live levels and a timeline origin. stop() hands back one mono
// track at SAMPLE_RATE: the loopback timeline rebuilt, the microphone aligned to it, both mixed.
// Takes no lock of its own: its owner calls it from one thread at a time (the controller under its
// lock, then the session worker); the level and pause readers are safe from any thread.
class AudioRecorder {
public:
    static constexpr int FRAMES_PER_BUF = 512;

    // Either may be none; opens nothing. A mic_idx is an index of the microphones' list
    // (list_audio_devices).
    AudioRecorder(std::optional<DeviceInfo> loopback_dev, std::optional<int> mic_idx);
    ~AudioRecorder();  // ends any capture still running, without waiting for the mix
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Opens whichever captures are asked for and can be opened. Throws RecorderStartError
    // ("Impossibile aprire microfono: ...", "Nessun dispositivo audio disponibile.") with nothing
    // left open or running.
    void start();
    void pause();
    void resume();
    bool is_paused() const { return pauses_->is_paused(); }
    // Ends both captures and answers the mixed track; only the mix itself may throw. Waits for the
    // reader thread (at most 10 s), so the controller's lock must not be held. The last buffers of
    // both captures go to the spool, which writes and flushes them on its own thread meanwhile.
    AudioTrack stop();

    // From now on every kept buffer, those already kept included, also goes to a spool file at path
    // (capture_spool.h), so that the call survives a run that dies. After start. A file that cannot
    // be made yet is tried again at the spool's pace. Throws std::system_error when the spool's
    // writer cannot be started; the recording goes on without it.
    void spool_to(const std::filesystem::path& path);
    // Deletes the spool (the call's WAV is written); its room is free when this returns. Never throws.
    void discard_spool();
    // Whether the capture is kept safe in its spool as it comes (SpoolStatus::safe; true without a
    // spool). Any thread, no lock.
    bool spool_safe() const;
    // The room the spool takes on disk (SpoolStatus::bytes); 0 without one. Any thread, no lock.
    std::uintmax_t spool_bytes() const;

    double level_lb() const;
    double level_mic() const;
    // The clock instant (common::monotonic_seconds) that sample 0 stands for; none before start.
    std::optional<double> timeline_origin() const;

    const std::optional<DeviceInfo> loopback_dev;
    const std::optional<int> mic_idx;

private:
    void start_loopback();
    void start_microphone();
    // Sets the stop flag, stops the stream and waits for the reader (at most 10 s).
    void end_loopback_reader();
    void _close_pa();

    std::shared_ptr<PauseTimeline> pauses_;
    std::shared_ptr<LiveFigures> figures_;
    std::shared_ptr<platform::LoopbackStream> _pa_stream;
    std::shared_ptr<LoopbackReader> reader_;  // the reader thread's state (_lb_thread)
    std::unique_ptr<MicCapture> _mic_stream;
    std::unique_ptr<CaptureSpool> spool_;
    std::shared_ptr<SpoolStatus> spool_status_;  // read from any thread
    CaptureBuffers captured_;
    bool stopped_ = false;
};

}  // namespace quillora::audio
