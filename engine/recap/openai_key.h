#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quillora::recap {

// Stores a key the user entered: the per-user .env becomes the one line "OPENAI_API_KEY=<protected
// key>", then the key becomes this process's current key (current_openai_api_key). The key is taken
// as given (the caller trims and validates it). Answers (true, nothing), or (false, why) with the
// current key left unchanged.
//
// The key is kept in the in-memory key slot (foundation/openai_key_slot.h), never in the process
// environment: children would inherit it, and setenv while other threads read the environment is
// undefined behaviour.
std::pair<bool, std::optional<std::string>> save_openai_api_key(const std::string& key);

// The OpenAI key this process uses now, surrounding blanks removed: the key slot's (the last one saved
// with save_openai_api_key, else the one start-up took from .env or the environment), else
// OPENAI_API_KEY of the environment; "" when there is none. Safe from any thread.
std::string current_openai_api_key();

}  // namespace quillora::recap
