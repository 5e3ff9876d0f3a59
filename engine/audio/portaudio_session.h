#pragma once

namespace quillora::audio {

// One use of the PortAudio library (its initialisation is counted): the microphone capture and the
// device list each hold one while they need the library. Initialising and terminating are
// serialised process-wide under one lock (taken only inside the constructor and destructor), since
// the library's own counting is not thread-safe.
class PortAudioSession {
public:
    PortAudioSession();  // throws std::runtime_error with the library's text
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
};

}  // namespace quillora::audio
