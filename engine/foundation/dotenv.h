#pragma once

#include <filesystem>
#include <optional>

namespace quillora::foundation {

// Loads the first .env found (program folder, per-user folder, working folder, home folder) into the
// environment, then unprotects OPENAI_API_KEY. Answers the file loaded, if any. Never throws.
std::optional<std::filesystem::path> load_first_dotenv();

// Loads one .env file into the environment (replacing set variables); a line that cannot be parsed is
// skipped with a warning naming its line number. False when the file cannot be read.
bool load_dotenv_file(const std::filesystem::path& file);

}  // namespace quillora::foundation
