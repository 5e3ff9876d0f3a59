#pragma once

#include <array>
#include <string_view>

namespace quillora::controller {

// The controller's phases; the page receives their words (phase_word).
enum class Phase { Idle, Recording, Paused, Saving, Choice, Working, Done, Error };

inline constexpr Phase IDLE = Phase::Idle;
inline constexpr Phase RECORDING = Phase::Recording;
inline constexpr Phase PAUSED = Phase::Paused;
inline constexpr Phase SAVING = Phase::Saving;
inline constexpr Phase CHOICE = Phase::Choice;
inline constexpr Phase WORKING = Phase::Working;
inline constexpr Phase DONE = Phase::Done;
inline constexpr Phase ERROR = Phase::Error;

// The phases in which no new recording or recap may start and the window refuses to close.
inline constexpr std::array<Phase, 5> BUSY = {RECORDING, PAUSED, SAVING, CHOICE, WORKING};

// "idle", "recording", "paused", "saving", "choice", "working", "done", "error".
std::string_view phase_word(Phase phase);

bool is_busy_phase(Phase phase);

}  // namespace quillora::controller
