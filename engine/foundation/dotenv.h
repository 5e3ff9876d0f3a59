#pragma once

#include <filesystem>
#include <optional>

namespace quillora::foundation {

// Loads the first .env found (program folder, per-user folder, working folder, home folder) into the
// environment, except OPENAI_API_KEY: that one, and one set in the environment before (which is
// removed from it), goes unprotected into the in-memory key slot (openai_key_slot.h), the file's
// replacing the environment's. Answers the file loaded, if any. Never throws. It changes the
// environment: call it before other threads run.
std::optional<std::filesystem::path> load_first_dotenv();

// Loads one .env file into the environment (replacing set variables; OPENAI_API_KEY into the key
// slot instead); a line that cannot be parsed is skipped with a warning naming its line number, and an
// entry too long for the environment that children start with (over 128 KiB, or beyond half of
// ARG_MAX with the rest) with a warning naming it, never its value. False when the file cannot be read.
bool load_dotenv_file(const std::filesystem::path& file);

}  // namespace quillora::foundation
