/*
 * Opens a microphone, through the sound server or through PortAudio, and collects its audio as
 * 16-bit blocks. The constructor picks the route from the device list, and both routes end in
 * mic_cb, which stores the level and the block. close() ends the callbacks first; take_blocks is
 * meant for afterwards, while kept_blocks can be followed during the recording.
 */
#include "engine/audio/mic_capture.h"

#include <stdexcept>
#include <string>

#include "engine/audio/audio_constants.h"
#include "engine/audio/audio_device_list.h"
#include "engine/audio/pcm_convert.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

using foundation::_log;

// 64 ms blocks: live enough for the level meter, few enough callbacks to cost next to nothing.
constexpr unsigned long MIC_BLOCK_FRAMES = 1024;
// 40 ms blocks from the sound server: the server's source then works in steps that small, so the
// first block (and the level meter) comes at once, while the wake-ups stay few.
constexpr int SERVER_BLOCK_FRAMES = SAMPLE_RATE / 25;

// Flags are joined in table order, and bits outside the table are left out: an unknown flag alone
// gives an empty text.
std::string describe_status(PaStreamCallbackFlags status) {
    static constexpr std::pair<PaStreamCallbackFlags, const char*> names[] = {
        {paInputUnderflow, "input underflow"}, {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"},
    };
    std::string text;
    for (const auto& [flag, name] : names) {
        if (!(status & flag)) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

int stream_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags status, void* user) {
    try {
        // user is the object's own pointer given to Pa_OpenStream, so the object must stay at its
        // address while the stream is open. A null input becomes a block of 0 frames.
        static_cast<MicCapture*>(user)->mic_cb(static_cast<const float*>(input), input ? frames : 0, status);
    } catch (...) {
        // Nothing may leave a library callback; the block is lost.
    }
    return paContinue;
}

void check(PaError rc) {
    if (rc != paNoError) throw std::runtime_error(Pa_GetErrorText(rc));
}

}  // namespace

MicCapture::MicCapture(int device_index, std::shared_ptr<const PauseTimeline> pauses,
                       std::shared_ptr<LiveFigures> figures)
    : pauses_(std::move(pauses)), figures_(std::move(figures)) {
    const AudioDeviceList list = list_audio_devices();
    if (device_index < 0 || static_cast<std::size_t>(device_index) >= list.devices.size())
        throw std::runtime_error(Pa_GetErrorText(paInvalidDevice));
    const DeviceInfo& device = list.devices[static_cast<std::size_t>(device_index)];
    if (device.source) open_server_source(*device.source);
    else open_portaudio_device(device_index);
}

void MicCapture::open_server_source(const std::string& source) {
    input_ = platform::open_audio_input(
        source, CHANNELS, SAMPLE_RATE, SERVER_BLOCK_FRAMES,
        [this](std::span<const float> block) { mic_cb(block.data(), block.size(), 0); },
        [](const std::string& why) { _log.warning("[mic] %s", why.c_str()); });
}

// The list index is passed on as PortAudio's own, so the list must keep those numbers for devices
// without a source.
void MicCapture::open_portaudio_device(int device_index) {
    library_.emplace();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
    if (!info) throw std::runtime_error(Pa_GetErrorText(paInvalidDevice));

    // Zeroed so that the host-specific pointer is null, as PortAudio requires when it is unused.
    PaStreamParameters in{};
    in.device = device_index;
    in.channelCount = CHANNELS;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info->defaultHighInputLatency;
    check(Pa_OpenStream(&stream_, &in, nullptr, SAMPLE_RATE, MIC_BLOCK_FRAMES, paNoFlag, stream_callback, this));
    if (const PaError rc = Pa_StartStream(stream_); rc != paNoError) {
        // This runs inside the constructor, where a throw skips the destructor, so the stream is
        // closed by hand before check throws.
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        check(rc);
    }
}

// The explicit close matters: blocks_ is declared after input_ and would otherwise be destroyed
// while input_ could still deliver blocks.
MicCapture::~MicCapture() { close(); }

void MicCapture::close() {
    input_.reset();
    // There is no stream on the server route or after an earlier close.
    if (!stream_) return;
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
}

std::vector<PcmBuffer> MicCapture::take_blocks() { return blocks_->take(); }

void MicCapture::mic_cb(const float* indata, unsigned long frames, PaStreamCallbackFlags status) {
    if (status) _log.warning("[mic] %s", describe_status(status).c_str());
    if (pauses_->is_paused()) return;
    const std::span<const float> block(indata, indata ? frames : 0);
    figures_->level_mic.store(peak_level(block));
    blocks_->append(_float_to_pcm16(block));
}

}  // namespace quillora::audio
