/*
 * Runs the loopback and microphone captures side by side and turns what they kept into one mixed
 * track. Both captures share the pause timeline and the live figures, while the spool reads their
 * kept buffers through a tap. The loopback is started first, because the microphone's start
 * depends on whether a reader exists. Stopping goes in a fixed order: captures end, the spool
 * finishes, the buffers are taken over, and the mix comes last.
 */
#include "engine/audio/audio_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "engine/audio/capture_spool.h"
#include "engine/audio/loopback_reader.h"
#include "engine/audio/mic_capture.h"
#include "engine/audio/track_mixing.h"
#include "engine/common/clock.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"
#include "platform/loopback_capture.h"

namespace quillora::audio {
namespace {

using foundation::_log;

constexpr auto READER_JOIN_TIMEOUT = std::chrono::seconds(10);

// The recorder's captures as its spool reads them.
class RecorderTap : public CaptureTap {
public:
    RecorderTap(std::shared_ptr<const LoopbackReader> reader, std::shared_ptr<const KeptBlocks> mic)
        : reader_(std::move(reader)), mic_(std::move(mic)) {}

    bool copy_since(SpoolCursor& cursor, std::size_t max_samples, CaptureBuffers& fresh) override {
        KeptCopy loopback, mic;
        if (reader_) loopback = reader_->copy_since(cursor.loopback, max_samples, fresh.loopback_buf, fresh.loopback_ts);
        if (mic_) mic = mic_->copy_since(cursor.mic, max_samples, fresh.mic_buf);
        // The max keeps a position from moving back, also when that capture is absent and its copy
        // result is a default one.
        cursor = {std::max(cursor.loopback, loopback.next), std::max(cursor.mic, mic.next)};
        return loopback.all && mic.all;
    }

    // The longer capture decides: 48,000 loopback samples and 32,000 microphone samples give
    // 48,000.
    std::size_t track_samples() const override {
        return std::max(reader_ ? reader_->track_samples() : 0, mic_ ? mic_->samples() : 0);
    }

private:
    const std::shared_ptr<const LoopbackReader> reader_;
    const std::shared_ptr<const KeptBlocks> mic_;
};

// The stream is opened by name when this enumeration still has the device, else on the default source.
std::optional<std::string> source_named(const std::string& name) {
    for (const auto& source : platform::list_audio_sources().sources)
        if (source.name == name) return source.name;
    return std::nullopt;
}

}  // namespace

AudioRecorder::AudioRecorder(std::optional<DeviceInfo> loopback_dev_, std::optional<int> mic_idx_)
    : loopback_dev(std::move(loopback_dev_)), mic_idx(mic_idx_), pauses_(std::make_shared<PauseTimeline>()),
      figures_(std::make_shared<LiveFigures>()), spool_status_(std::make_shared<SpoolStatus>()) {}

AudioRecorder::~AudioRecorder() {
    if (stopped_) return;
    // Ends captures still running; a reader thread finishes on its own, holding its own state.
    if (reader_) reader_->request_stop();
    _close_pa();
    _mic_stream.reset();
}

void AudioRecorder::start() {
    // A loopback failure is logged and swallowed, so the call can go on with the microphone alone;
    // a microphone failure throws.
    if (loopback_dev) start_loopback();
    if (mic_idx) start_microphone();
    if (!reader_ && !_mic_stream) throw RecorderStartError("Nessun dispositivo audio disponibile.");
}

void AudioRecorder::start_loopback() {
    try {
        const int channels = loopback_dev->maxInputChannels;
        // The fraction is dropped, so 44100.7 becomes 44100.
        const int rate = static_cast<int>(std::trunc(loopback_dev->defaultSampleRate));
        _pa_stream = platform::open_loopback_stream(source_named(loopback_dev->name), channels, rate, FRAMES_PER_BUF);
        auto reader = std::make_shared<LoopbackReader>(_pa_stream, channels, rate, FRAMES_PER_BUF, pauses_, figures_,
                                                       common::monotonic_seconds);
        // The lambda holds its own reference, so the reader outlives the recorder if its thread is
        // still running.
        foundation::start_background_thread("loopback", [reader] { reader->run(); });
        // Set only once the thread has started, so a reader_ that is present has a thread to wait
        // for. If starting throws, it stays null and start() counts the loopback as missing.
        reader_ = std::move(reader);
    } catch (...) {
        const std::string why = foundation::exception_message(std::current_exception());
        _log.exception("[loopback] stream error: %s", why.c_str());
        _close_pa();
    }
}

void AudioRecorder::start_microphone() {
    try {
        _mic_stream = std::make_unique<MicCapture>(*mic_idx, pauses_, figures_);
        // Without a loopback reader the timeline begins here, once the microphone has opened.
        if (!reader_) figures_->set_origin(common::monotonic_seconds());
    } catch (...) {
        const std::string why = foundation::exception_message(std::current_exception());
        _mic_stream.reset();
        // A microphone that was asked for and cannot open fails the whole start, so a loopback
        // already running is ended too.
        end_loopback_reader();
        _close_pa();
        throw RecorderStartError("Impossibile aprire microfono: " + why);
    }
}

// Pauses are stamped with the same clock that the loopback reader is given, so both fall on one
// timeline.
void AudioRecorder::pause() { pauses_->pause(common::monotonic_seconds()); }

void AudioRecorder::resume() { pauses_->resume(common::monotonic_seconds()); }

void AudioRecorder::end_loopback_reader() {
    // The flag goes up before the stream stops, so the reader can already see that the end was
    // asked for.
    if (reader_) reader_->request_stop();
    if (_pa_stream) {
        try {
            _pa_stream->stop();
        } catch (...) {
            const std::string why = foundation::exception_message(std::current_exception());
            _log.warning("pa_stream.stop_stream() error: %s", why.c_str());
        }
    }
    // A timeout is only logged, and stopping goes on without the thread.
    if (reader_ && !reader_->wait_finished(READER_JOIN_TIMEOUT))
        _log.warning("_loopback_worker thread still alive after join timeout");
}

void AudioRecorder::_close_pa() {
    if (!_pa_stream) return;
    try {
        _pa_stream->stop();
    } catch (...) {
    }
    _pa_stream.reset();  // closed once the reader, if any, lets go of it as well
}

void AudioRecorder::spool_to(const std::filesystem::path& path) {
    std::shared_ptr<const KeptBlocks> mic = _mic_stream ? _mic_stream->kept_blocks() : nullptr;
    // The tap shares ownership of the reader and the microphone's blocks, so they stay readable
    // even after the recorder drops its own references. A capture that is not running is passed as
    // null.
    spool_ = std::make_unique<CaptureSpool>(path, std::make_shared<RecorderTap>(reader_, std::move(mic)), spool_status_);
}

void AudioRecorder::discard_spool() {
    if (spool_) spool_->discard();
}

// The status is created with the recorder, so this can be asked before spool_to as well.
bool AudioRecorder::spool_safe() const { return spool_status_->safe.load(); }

std::uintmax_t AudioRecorder::spool_bytes() const { return spool_status_->bytes.load(); }

AudioTrack AudioRecorder::stop() {
    // A later call skips the ending and goes straight to the mix of what captured_ holds.
    if (!stopped_) {
        stopped_ = true;
        end_loopback_reader();
        // Closed before the spool finishes, so that the last microphone blocks are among those it
        // takes.
        if (_mic_stream) _mic_stream->close();
        // The spool takes the last buffers before they are handed over, and writes them while the
        // mix is made: a run that dies from here on still leaves the whole call.
        if (spool_) spool_->finish();
        // A reader that outlived the wait appends nothing from here on.
        if (reader_) reader_->hand_over(captured_.loopback_buf, captured_.loopback_ts);
        _close_pa();
        if (_mic_stream) {
            // The blocks must be taken before the capture that holds them is destroyed.
            captured_.mic_buf = _mic_stream->take_blocks();
            _mic_stream.reset();
        }
    }
    _log.info("AudioRecorder.stop: loopback_buf=%d chunks, mic_buf=%d chunks",
              static_cast<int>(captured_.loopback_buf.size()), static_cast<int>(captured_.mic_buf.size()));
    return _mix(captured_);
}

double AudioRecorder::level_lb() const { return figures_->level_lb.load(); }

double AudioRecorder::level_mic() const { return figures_->level_mic.load(); }

std::optional<double> AudioRecorder::timeline_origin() const { return figures_->origin(); }

}  // namespace quillora::audio
