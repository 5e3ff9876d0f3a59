#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio_device.h"
#include "platform/audio_sources.h"

namespace quillora::audio {

// The microphones' device list: a device's index is its position in `devices`, the index the
// microphone capture accepts. Names are valid UTF-8 (undecodable bytes replaced), fit for the page
// and the settings file.
struct AudioDeviceList {
    std::vector<DeviceInfo> devices;
    std::optional<int> default_input;    // none when the system names none among them
    std::optional<std::string> failure;  // set when reading stopped part way; `devices` holds what came before
};

// Reads the list afresh: the sound server's input sources when it answers, else PortAudio's devices
// across all host APIs. Never throws: a failure is reported in `failure`.
AudioDeviceList list_audio_devices();

// The sound server's inputs in its order, each named by its description (its name when it has
// none), sources that mirror an output left out; the server's default source is the default input.
AudioDeviceList microphones_of(const platform::AudioSourceList& sources);

}  // namespace quillora::audio
