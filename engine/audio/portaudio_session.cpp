/*
 * Ties the PortAudio library's initialisation and termination to an object's lifetime, both under
 * one process-wide mutex.
 */
#include "engine/audio/portaudio_session.h"

#include <portaudio.h>

#include <mutex>
#include <stdexcept>

namespace quillora::audio {
namespace {

std::mutex& library_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

PortAudioSession::PortAudioSession() {
    std::lock_guard lock(library_mutex());
    const PaError rc = Pa_Initialize();
    // The destructor does not run after this throw, so a failed initialisation is never
    // terminated.
    if (rc != paNoError) throw std::runtime_error(Pa_GetErrorText(rc));
}

PortAudioSession::~PortAudioSession() {
    std::lock_guard lock(library_mutex());
    Pa_Terminate();
}

}  // namespace quillora::audio
