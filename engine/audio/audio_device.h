#pragma once

#include <optional>
#include <string>

namespace quillora::audio {

// What the device enumeration gives for one capture device (field names as the audio library's).
struct DeviceInfo {
    std::string name;
    int maxInputChannels = 0;
    double defaultSampleRate = 0.0;
    bool isLoopbackDevice = false;  // the loopback twin of an output device
    // The sound server's source that this device is opened by; none for a device of PortAudio's own.
    std::optional<std::string> source{};
};

// The loopback device chosen by the search: the device record and its index in the search's own
// device list; both none when there is none.
struct LoopbackChoice {
    std::optional<DeviceInfo> device;
    std::optional<int> index;
};

}  // namespace quillora::audio
