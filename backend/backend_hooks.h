#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillora::backend {

// The operations the application attaches to the service (all empty in the console service).

// Hands a stored upload to the application; video_path is empty when no video was stored. A
// failure is reported by throwing.
using RecordingHook = void(const std::filesystem::path& wav_path,
                           const std::optional<std::filesystem::path>& video_path, const std::string& ts);

// Asks the application for the recap of an archived recording: nothing when the run started, else
// the text that says why it was refused.
using GenerateRecapHook = std::optional<std::string>(const std::string& ts);

// The application's interface language code.
using LanguageGetter = std::string();

}  // namespace quillora::backend
