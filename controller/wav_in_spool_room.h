#pragma once

#include <filesystem>
#include <optional>

#include "engine/audio/audio_track.h"
#include "engine/common/in_use_mark.h"

namespace quillora::controller {

// Writes track as the WAV at wav (audio::save_wav). When the disk has no room for it but would have
// once the spool at spool is gone, the WAV takes the spool's room: the spool's bytes are held in
// memory, its mark (held by the caller in spool_mark) let go and the file deleted, the WAV written,
// and the spool written back whole if the WAV still fails. On success the spool may be gone. Throws
// what save_wav throws (the spool then on disk as it was), or std::system_error when the spool cannot
// be read or written back (logged as an error).
void save_wav_in_spool_room(const audio::AudioTrack& track, const std::filesystem::path& wav,
                            const std::filesystem::path& spool, std::optional<common::InUseMark>& spool_mark);

}  // namespace quillora::controller
