#include "controller/interrupted_calls.h"

#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "controller/interrupted_video.h"
#include "controller/track_length.h"
#include "controller/wav_in_spool_room.h"
#include "engine/audio/audio_constants.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/track_mixing.h"
#include "engine/audio/wav_file.h"
#include "engine/common/free_name_move.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/session_timestamp_claim.h"
#include "engine/foundation/log.h"
#include "engine/foundation/session_file_places.h"
#include "engine/screen/kept_merge_inputs.h"
#include "platform/memory_return.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

constexpr std::string_view SPOOL_PREFIX = ".call_";
constexpr std::string_view SPOOL_SUFFIX = ".spool";
constexpr std::string_view KEPT_INPUTS_SUFFIX = ".merge.json";

// The timestamp of a name ".call_<ts><suffix>", or none for any other name.
std::optional<std::string> ts_of(std::string_view name, std::string_view suffix) {
    if (!name.starts_with(SPOOL_PREFIX) || !name.ends_with(suffix)) return std::nullopt;
    const std::string ts(name.substr(SPOOL_PREFIX.size(), name.size() - SPOOL_PREFIX.size() - suffix.size()));
    if (!common::is_safe_session_timestamp(ts)) return std::nullopt;
    return ts;
}

fs::path spool_path(const fs::path& recordings_dir, const std::string& ts) {
    return recordings_dir / (std::string(SPOOL_PREFIX) + ts + std::string(SPOOL_SUFFIX));
}

// Moves the spool out of the way, beside call_<ts>, under a name no start takes up again.
fs::path set_aside(const fs::path& spool, const fs::path& recordings_dir, const std::string& ts, const char* why) {
    return common::move_to_free_name(spool, recordings_dir, "call_" + ts + "." + why, std::string(SPOOL_SUFFIX));
}

// A spool that yields no audio at all: set aside whole, for whoever can still make something of it.
InterruptedCall set_aside_unreadable(const fs::path& spool, const fs::path& recordings_dir, const std::string& ts) {
    InterruptedCall told{InterruptedCall::Outcome::unreadable, ts, 0.0, set_aside(spool, recordings_dir, ts, "unreadable")};
    screen::remove_kept_merge_inputs(recordings_dir, ts);
    _log.warning("Interrupted call %s: its spool could not be read and is set aside as %s", ts.c_str(),
                 told.kept.filename().c_str());
    return told;
}

// The spool once its call is saved: deleted when it was read to its end, else kept beside the call of
// saved_ts. Answers where it was kept (empty when deleted).
fs::path let_spool_go(const fs::path& spool, const fs::path& recordings_dir, const std::string& saved_ts, bool whole) {
    std::error_code ec;
    if (!fs::exists(spool, ec)) return {};  // its room went to the WAV
    if (whole) {
        fs::remove(spool);
        return {};
    }
    return set_aside(spool, recordings_dir, saved_ts, "damaged");
}

// Whether the WAV at wav is the spool's own: written from the same capture, so that it begins with
// the spool's mix sample for sample. A file that cannot be read as a WAV is no call's own.
bool holds_spools_call(const fs::path& wav, const audio::AudioTrack& track) {
    try {
        return audio::wav_begins_with(wav, track);
    } catch (const std::exception& e) {
        _log.warning("%s cannot be read (%s)", wav.filename().c_str(), e.what());
        return false;
    }
}

// Saves one abandoned spool; what the user is to hear of it, if anything.
std::optional<InterruptedCall> save_from_spool(const fs::path& spool, const std::string& ts, const fs::path& recordings_dir,
                                               std::optional<common::InUseMark>& mark) {
    audio::SpoolReading reading;
    try {
        reading = audio::read_spool_file(spool);
    } catch (const audio::NotASpoolError&) {
        return set_aside_unreadable(spool, recordings_dir, ts);
    }
    const bool whole = reading.read_to_end();
    if (!whole)
        _log.warning("Interrupted call %s: %llu bytes of its spool are damaged and left out", ts.c_str(),
                     static_cast<unsigned long long>(reading.damaged_bytes));
    audio::AudioTrack track = audio::_mix(reading.captured);
    reading.captured = {};
    const double seconds = static_cast<double>(track.size()) / audio::SAMPLE_RATE;
    if (too_short(track)) {
        if (!whole) return set_aside_unreadable(spool, recordings_dir, ts);
        _log.info("Interrupted call %s held no audio; its spool is removed", ts.c_str());
        fs::remove(spool);
        screen::remove_kept_merge_inputs(recordings_dir, ts);
        return std::nullopt;
    }

    const fs::path own_wav = recordings_dir / ("call_" + ts + ".wav");
    std::string saved_ts = ts;
    std::unique_ptr<common::SessionTimestampClaim> claim;  // held until the WAV of a timestamp of its own is written
    if (fs::exists(own_wav)) {
        if (holds_spools_call(own_wav, track)) {
            // The run died between writing the WAV and deleting the spool.
            _log.info("Interrupted call %s was saved before its run ended", ts.c_str());
            audio::AudioTrack().swap(track);
            finish_interrupted_video(recordings_dir, ts, own_wav);
            let_spool_go(spool, recordings_dir, ts, whole);
            screen::remove_kept_merge_inputs(recordings_dir, ts);
            return std::nullopt;
        }
        claim = common::claim_session_timestamp_from(foundation::session_file_places(recordings_dir),
                                                     common::parse_session_timestamp(ts).value_or(std::time(nullptr)));
        saved_ts = claim->ts();
        _log.warning("Interrupted call %s: another session's WAV has its timestamp; saved as %s", ts.c_str(),
                     saved_ts.c_str());
    }
    const fs::path wav = recordings_dir / ("call_" + saved_ts + ".wav");
    // A damaged spool gives no room: what could not be read of it would be lost with it.
    if (whole) save_wav_in_spool_room(track, wav, spool, mark);
    else audio::save_wav(track, wav);
    audio::AudioTrack().swap(track);  // hours of audio are not held through the merge
    // The video of a timestamp that another session holds may be that session's: it is left alone.
    if (saved_ts == ts) finish_interrupted_video(recordings_dir, ts, wav);
    InterruptedCall saved{InterruptedCall::Outcome::saved, saved_ts, seconds,
                          let_spool_go(spool, recordings_dir, saved_ts, whole)};
    screen::remove_kept_merge_inputs(recordings_dir, ts);
    _log.info("Interrupted call %s saved from its spool: %.1f s of audio in %s", ts.c_str(), saved.seconds,
              wav.filename().c_str());
    return saved;
}

// Merge inputs whose spool is gone and whose session no live run holds: their call's WAV was written,
// but the run may have ended before the merge (a signal, a logout). Its video is merged now.
void finish_left_video(const fs::path& recordings_dir, const std::string& ts) {
    std::error_code ec;
    if (fs::exists(spool_path(recordings_dir, ts), ec)) return;
    const fs::path claim = recordings_dir / (".session_" + ts + ".lock");
    if (fs::exists(claim, ec) && !common::is_abandoned(claim)) return;
    const fs::path wav = recordings_dir / ("call_" + ts + ".wav");
    if (fs::exists(wav, ec)) finish_interrupted_video(recordings_dir, ts, wav);
    screen::remove_kept_merge_inputs(recordings_dir, ts);
}

}  // namespace

std::vector<InterruptedCall> save_interrupted_calls(const fs::path& recordings_dir) {
    std::vector<InterruptedCall> told;
    std::error_code ec;
    for (fs::directory_iterator it(recordings_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (const std::optional<std::string> ts = ts_of(name, KEPT_INPUTS_SUFFIX)) {
            finish_left_video(recordings_dir, *ts);
            continue;
        }
        const std::optional<std::string> ts = ts_of(name, SPOOL_SUFFIX);
        if (!ts || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        // Held while it is saved, so that a second copy starting now leaves it alone.
        std::optional<common::InUseMark> mark = common::InUseMark::try_take(path);
        if (!mark) continue;
        try {
            if (std::optional<InterruptedCall> call = save_from_spool(path, *ts, recordings_dir, mark))
                told.push_back(std::move(*call));
        } catch (const std::exception& e) {
            _log.warning("Interrupted call %s could not be saved now (its spool stays): %s", ts->c_str(), e.what());
        }
    }
    // The mixes of hours of audio leave hundreds of megabytes with the allocator otherwise.
    platform::return_freed_memory();
    return told;
}

void remove_kept_spools(const fs::path& recordings_dir, const std::string& ts) {
    const std::string stem = "call_" + ts + ".damaged";
    std::error_code ec;
    if (!fs::is_directory(recordings_dir, ec)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(recordings_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(stem) && name.ends_with(SPOOL_SUFFIX)) fs::remove(entry.path());
    }
}

}  // namespace quillora::controller
