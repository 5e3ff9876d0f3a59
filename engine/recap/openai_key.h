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
// The process environment is not changed: setenv while other threads read the environment (a
// child being spawned, a getenv) is undefined behaviour, so a key saved while the program runs is
// kept in memory under a lock instead, where every reader of the key looks first.
std::pair<bool, std::optional<std::string>> save_openai_api_key(const std::string& key);

// The OpenAI key this process uses now, surrounding blanks removed: the last one saved with
// save_openai_api_key, else OPENAI_API_KEY of the environment (as .env loading left it at start);
// "" when there is none. Safe from any thread.
std::string current_openai_api_key();

}  // namespace quillora::recap
