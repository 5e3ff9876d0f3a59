/*
 * Builds the microphone list from the sound server's sources, and turns to PortAudio only when
 * asking the server throws. A server that answers without a usable input gives an empty list, not
 * the fallback. Either way an index is a position in the list built here.
 */
#include "engine/audio/audio_device_list.h"

#include <portaudio.h>

#include <exception>
#include <stdexcept>

#include "engine/audio/portaudio_session.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

// Where no sound server answers: the audio library's own list (ALSA's devices).
AudioDeviceList portaudio_devices() {
    AudioDeviceList list;
    try {
        // Stays in scope for the whole enumeration, since the Pa_ calls need the library
        // initialized.
        PortAudioSession library;
        const int count = Pa_GetDeviceCount();
        if (count < 0) throw std::runtime_error(Pa_GetErrorText(count));
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info) throw std::runtime_error(Pa_GetErrorText(paInvalidDevice));
            list.devices.push_back({common::utf8_lossy(info->name ? info->name : ""), info->maxInputChannels,
                                    info->defaultSampleRate});
        }
        const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
        if (default_input != paNoDevice && default_input >= 0) list.default_input = default_input;
    } catch (const std::exception& e) {
        // Devices read before the failure stay in the list, but the default input is still unset.
        list.failure = e.what();
    }
    return list;
}

}  // namespace

AudioDeviceList microphones_of(const platform::AudioSourceList& sources) {
    AudioDeviceList list;
    for (const platform::AudioSourceInfo& s : sources.sources) {
        if (s.is_loopback || s.channels <= 0) continue;
        // The size before the push is this device's index: with two microphones kept it is 2,
        // however many sources were skipped.
        if (s.name == sources.default_input_name) list.default_input = static_cast<int>(list.devices.size());
        DeviceInfo device{common::utf8_lossy(s.description.empty() ? s.name : s.description), s.channels, s.sample_rate};
        // The raw name, not the lossy display text, so the source can still be matched by it.
        device.source = s.name;
        list.devices.push_back(std::move(device));
    }
    return list;
}

AudioDeviceList list_audio_devices() {
    try {
        return microphones_of(platform::list_audio_sources());
    } catch (const std::exception& e) {
        foundation::_log.info("sound server not reachable (%s): listing the audio library's devices", e.what());
    }
    return portaudio_devices();
}

}  // namespace quillora::audio
