#include "controller/interrupted_calls.h"

#include <exception>
#include <optional>
#include <string_view>

#include "controller/track_length.h"
#include "engine/audio/audio_constants.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/track_mixing.h"
#include "engine/audio/wav_file.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/session_timestamp.h"
#include "engine/foundation/log.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

constexpr std::string_view SPOOL_PREFIX = ".call_";
constexpr std::string_view SPOOL_SUFFIX = ".spool";

// The timestamp a spool's name gives, or none for any other name.
std::optional<std::string> spool_ts(std::string_view name) {
    if (!name.starts_with(SPOOL_PREFIX) || !name.ends_with(SPOOL_SUFFIX)) return std::nullopt;
    const std::string ts(name.substr(SPOOL_PREFIX.size(), name.size() - SPOOL_PREFIX.size() - SPOOL_SUFFIX.size()));
    if (!common::is_safe_session_timestamp(ts)) return std::nullopt;
    return ts;
}

// Saves one abandoned spool; true when a WAV was written from it.
bool save_from_spool(const fs::path& spool, const std::string& ts, const fs::path& recordings_dir) {
    const fs::path wav = recordings_dir / ("call_" + ts + ".wav");
    if (fs::exists(wav)) {
        // The run died between writing the WAV and deleting the spool.
        fs::remove(spool);
        return false;
    }
    const audio::AudioTrack track = audio::_mix(audio::read_spool(spool));
    if (too_short(track)) {
        _log.info("Interrupted call %s held no audio; its spool is removed", ts.c_str());
        fs::remove(spool);
        return false;
    }
    audio::save_wav(track, wav);
    fs::remove(spool);
    _log.info("Interrupted call %s saved from its spool: %.1f s of audio in %s", ts.c_str(),
              static_cast<double>(track.size()) / audio::SAMPLE_RATE, wav.filename().c_str());
    return true;
}

}  // namespace

std::vector<std::string> save_interrupted_calls(const fs::path& recordings_dir) {
    std::vector<std::string> saved;
    std::error_code ec;
    for (fs::directory_iterator it(recordings_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path spool = it->path();
        const std::optional<std::string> ts = spool_ts(spool.filename().native());
        if (!ts || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        // Held while it is saved, so that a second copy starting now leaves it alone.
        const std::optional<common::InUseMark> mark = common::InUseMark::try_take(spool);
        if (!mark) continue;
        try {
            if (save_from_spool(spool, *ts, recordings_dir)) saved.push_back(*ts);
        } catch (const std::exception& e) {
            _log.warning("Interrupted call %s could not be saved now (its spool stays): %s", ts->c_str(), e.what());
        }
    }
    return saved;
}

}  // namespace quillora::controller
