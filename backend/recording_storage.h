#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "backend/upload_parts.h"

namespace quillora::backend {

// One upload stored in the archive under a desktop session's names.
struct StoredRecording {
    std::filesystem::path wav_path;                   // call_<ts>.wav
    std::optional<std::filesystem::path> video_path;  // call_<ts>.mp4, or call_<ts>.webm, or none
    std::string ts;
};

// Turns a received upload into recordings/call_<ts>.wav (16 kHz mono PCM) and, when a video came,
// call_<ts>.mp4 (video copied, audio to AAC), or, when that conversion fails (MP4 cannot hold VP8),
// call_<ts>.webm: the video's streams copied into a WebM that has a duration and a seek index, or
// the WebM as it came when even that copy fails; an empty (0-byte) video counts as none. ts is a
// second that no other session of the folder has. Each original is moved into the folder (recording_ext_<ts>.webm, marked in use
// while converted as kept_original.h says; call_<ts>.webm) before its conversion and removed only
// once the converted file is whole and in place. The route refuses an empty audio before. Throws std::runtime_error with a text for the
// extension when the audio cannot be converted ("disco pieno" in it when the disk is full); the
// uploaded audio is then kept as recording_ext_<ts>.webm and no WAV is left. Throws the failure's
// own text when an original cannot be moved into the folder.
StoredRecording _store_recording(const std::filesystem::path& recordings_dir, const UploadParts& parts);

// Converts recordings/recording_ext_<ts>.webm into recordings/call_<ts>.wav and removes the original
// once the WAV is whole and in place; the caller marks the original in use meanwhile. Answers the
// WAV's path. Throws std::runtime_error with the extension's text ("estrazione audio fallita (...);
// originale salvato in recording_ext_<ts>.webm") when the conversion fails; the original then stays.
std::filesystem::path _convert_original_audio(const std::filesystem::path& recordings_dir, const std::string& ts);

}  // namespace quillora::backend
