/*
 * Turns phases into the words the page receives and tells which phases count as busy.
 */
#include "controller/phases.h"

#include <algorithm>

namespace quillora::controller {

std::string_view phase_word(Phase phase) {
    switch (phase) {
        case Phase::Idle: return "idle";
        case Phase::Recording: return "recording";
        case Phase::Paused: return "paused";
        case Phase::Saving: return "saving";
        case Phase::Choice: return "choice";
        case Phase::Working: return "working";
        case Phase::Done: return "done";
        case Phase::Error: return "error";
    }
    // The switch covers every enumerator, so only a value cast from outside the enumeration gets
    // here.
    return "idle";
}

bool is_busy_phase(Phase phase) { return std::find(BUSY.begin(), BUSY.end(), phase) != BUSY.end(); }

}  // namespace quillora::controller
