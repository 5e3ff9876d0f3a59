#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillora::controller {

// What became of one spool at start that the user is to hear of.
struct InterruptedCall {
    enum class Outcome {
        saved,       // its call is in the archive
        unreadable,  // nothing could be read from it: set aside
    };
    Outcome outcome = Outcome::saved;
    std::string ts;               // the call's timestamp (saved), or the spool's (unreadable)
    double seconds = 0.0;         // the audio saved
    std::filesystem::path kept;   // where the spool now lies when it was kept (damaged or unreadable); else empty
};

// At start: each call that an earlier run recorded but never saved (the run was killed, crashed or
// ended with the desktop session) is saved from its spool (".call_<ts>.spool", audio/capture_spool.h)
// as call_<ts>.wav in recordings_dir, mixed as a stop would, and its raw screen video, if any, merged
// into call_<ts>.mp4 as a stop would, cut at the pauses its recorder kept on disk
// (screen/kept_merge_inputs.h); a video that cannot be merged stays, with a merged copy uncut beside
// it when one can be made. The video of a call whose WAV its run wrote but that ended before the
// merge (a signal, a logout) is merged the same way.
//
// A spool is deleted only once its call is saved and it was read to its end; one with damage is kept
// beside its call as "call_<ts>.damaged.spool", one that yields nothing is set aside as
// "call_<ts>.unreadable.spool" (names the next start leaves alone). A call_<ts>.wav already there
// counts as the spool's own only when it holds the spool's audio sample for sample (the run died
// between writing it and deleting the spool); else the call is saved under a timestamp of its own,
// the first free one from the spool's. A WAV that finds no room is written in the room of its spool,
// whose bytes are kept in memory and written back if the WAV still fails. Spools that a live run
// still writes are left alone; one that cannot be saved now stays for the next start. A call too short
// to keep is dropped. Gives the memory of the mixes back to the system at the end. Logs each call.
// Answers the calls saved and the spools set aside unread. Never throws.
std::vector<InterruptedCall> save_interrupted_calls(const std::filesystem::path& recordings_dir);

// Deletes the damaged spools kept beside the call ts (its session is deleted); one already gone counts
// as deleted. Throws std::filesystem::filesystem_error when one cannot be deleted or the folder read.
void remove_kept_spools(const std::filesystem::path& recordings_dir, const std::string& ts);

}  // namespace quillora::controller
