#include "engine/audio/audio_device_list.h"

#include <portaudio.h>

#include <exception>
#include <stdexcept>

#include "engine/audio/portaudio_session.h"

namespace quillora::audio {

AudioDeviceList list_audio_devices() {
    AudioDeviceList list;
    try {
        PortAudioSession library;
        const int count = Pa_GetDeviceCount();
        if (count < 0) throw std::runtime_error(Pa_GetErrorText(count));
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info) throw std::runtime_error(Pa_GetErrorText(paInvalidDevice));
            list.devices.push_back({info->name ? info->name : "", info->maxInputChannels, info->defaultSampleRate});
        }
        const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
        if (default_input != paNoDevice && default_input >= 0) list.default_input = default_input;
    } catch (const std::exception& e) {
        list.failure = e.what();
    }
    return list;
}

}  // namespace quillora::audio
