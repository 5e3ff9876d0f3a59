/*
 * Writes the WAV the ordinary way first and gives up the spool only when that fails for space the
 * spool's bytes would supply. From then on memory holds the sole copy of the spool, until the WAV
 * is written or the spool is put back.
 */
#include "controller/wav_in_spool_room.h"

#include <cstdint>
#include <exception>
#include <string>

#include "engine/audio/wav_file.h"
#include "engine/common/disk_space.h"
#include "engine/common/text.h"
#include "engine/foundation/log.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

constexpr std::uintmax_t WAV_HEADER_BYTES = 44;

// Whether the WAV failed for want of a room that the spool's going would give it.
bool spool_room_would_do(const fs::path& wav, std::uintmax_t wav_bytes, const fs::path& spool, const char* failure) {
    if (!common::failed_for_want_of_space(wav.parent_path(), wav_bytes, failure)) return false;
    std::error_code ec_space, ec_size;
    const fs::space_info space = fs::space(wav.parent_path(), ec_space);
    const std::uintmax_t spool_bytes = fs::file_size(spool, ec_size);
    // A failed query counts as no. With 600,000 bytes free and a 500,000-byte spool, a WAV of
    // 1,000,044 bytes would fit, so the answer is true.
    return !ec_space && !ec_size && space.available + spool_bytes >= wav_bytes;
}

}  // namespace

void save_wav_in_spool_room(const audio::AudioTrack& track, const fs::path& wav, const fs::path& spool,
                            std::optional<common::InUseMark>& spool_mark) {
    const std::uintmax_t wav_bytes = WAV_HEADER_BYTES + track.size() * sizeof(std::int16_t);
    try {
        audio::save_wav(track, wav);
        return;
    } catch (const std::exception& e) {
        if (!spool_room_would_do(wav, wav_bytes, spool, e.what())) throw;
        _log.info("No room for %s beside its spool: written in the spool's room", wav.filename().c_str());
    }
    // Read before anything is given up: a failure here leaves the spool on disk and its mark held.
    const std::string bytes = common::read_file_bytes(spool);
    spool_mark.reset();  // an open descriptor would keep the spool's room taken
    fs::remove(spool);
    try {
        audio::save_wav(track, wav);
    } catch (...) {
        try {
            common::write_file_atomic(spool.string(), bytes, 0600);
        } catch (const std::exception& lost) {
            _log.error("The spool %s could not be written back (%s)", spool.filename().c_str(), lost.what());
            // Passes on the write-back error; the rethrow below passes on the WAV's.
            throw;
        }
        throw;
    }
}

}  // namespace quillora::controller
