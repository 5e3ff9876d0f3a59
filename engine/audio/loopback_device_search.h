#pragma once

#include <string>
#include <vector>

#include "engine/audio/audio_device.h"

namespace quillora::audio {

// The loopback device that mirrors the current default output. Never fails: any failure is
// logged and answered with none.
LoopbackChoice find_wasapi_loopback();

// The choice among the devices of one enumeration: loopback devices with input channels, the first
// whose name holds the whole default output name, else the first holding its base name (the part
// before "("), else the first of them. Logs every loopback device seen and the choice.
LoopbackChoice choose_loopback_device(const std::string& default_output_name, const std::vector<DeviceInfo>& devices);

}  // namespace quillora::audio
