#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio_device.h"

namespace quillora::audio {

// PortAudio's device list across all host APIs, in the library's order: a device's index is its
// position in `devices`, the index the microphone capture accepts.
struct AudioDeviceList {
    std::vector<DeviceInfo> devices;
    std::optional<int> default_input;    // none when the library reports none
    std::optional<std::string> failure;  // set when reading stopped part way; `devices` holds what came before
};

// Reads the list afresh. Never throws: a failure is reported in `failure`.
AudioDeviceList list_audio_devices();

}  // namespace quillora::audio
