#pragma once

#include <string>
#include <vector>

namespace quillora::platform {

// One capture source of the sound system. Texts are as the server gave them: any bytes, not
// necessarily UTF-8.
struct AudioSourceInfo {
    std::string name;          // the name the source is opened by
    std::string description;   // the name people know it by ("USB headset"); may be empty
    int channels = 0;
    double sample_rate = 0.0;  // Hz
    bool is_loopback = false;  // it mirrors an output device (what the PC plays)
};

// The sound system's capture sources in its own order, the name of the default output as the
// loopback list names it (the loopback twin of the default output contains it), and the name of the
// default input source (empty when the server names none).
struct AudioSourceList {
    std::string default_output_name;
    std::string default_input_name;
    std::vector<AudioSourceInfo> sources;
};

// Asks the sound system afresh over a connection of its own (its lock held only inside). Throws
// std::runtime_error when it cannot be reached.
AudioSourceList list_audio_sources();

}  // namespace quillora::platform
