#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::foundation {

// The OpenAI key of this process, held in memory only. It is never put into the environment, so
// no child (ffmpeg, the interpreter, the web view's processes, the programs the desktop opens)
// inherits it, and a huge key cannot make every child's start fail.

// Longer keys are refused wherever a key comes in: no real key is near this long.
inline constexpr std::size_t MAX_OPENAI_KEY_CHARS = 512;

// Whether a key is longer than MAX_OPENAI_KEY_CHARS characters (code points).
bool openai_key_too_long(std::string_view key);

// Replaces the key held (nothing: no key). Safe from any thread.
void set_openai_api_key(std::optional<std::string> key);
// The key held, when one was set. Safe from any thread.
std::optional<std::string> held_openai_api_key();

}  // namespace quillora::foundation
