#pragma once

#include <filesystem>
#include <string>

namespace quillora::backend {

// Makes sure the session ts has its WAV: when recordings/call_<ts>.wav is missing and the upload's
// original was kept (engine/common/kept_original.h), converts it again as an upload is converted,
// one conversion of an original at a time (a second caller waits for the first and uses its WAV).
// Answers false when ts has neither. Throws std::runtime_error with the extension's text when the
// conversion fails again (the original stays), and std::filesystem errors of the folder. ts must be
// safe to name a file (the caller checks it).
bool ensure_session_wav(const std::filesystem::path& recordings_dir, const std::string& ts);

}  // namespace quillora::backend
