#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quillora::recap {

// Stores a key the user entered: the per-user .env becomes the one line "OPENAI_API_KEY=<protected
// key>", then OPENAI_API_KEY is set in this process. The key is taken as given (the caller trims and
// validates it). Answers (true, nothing), or (false, why) with the environment left unchanged.
std::pair<bool, std::optional<std::string>> save_openai_api_key(const std::string& key);

}  // namespace quillora::recap
