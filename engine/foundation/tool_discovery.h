#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillora::foundation {

// Looks a command up as the shell would: along PATH in order (no cache).
std::optional<std::filesystem::path> find_executable(const std::string& name);

// Full path of ffmpeg on PATH, or nothing. Searches afresh on every call.
std::optional<std::filesystem::path> find_ffmpeg();

// Full path of the first of "python", "python3", "python.exe", "python3.exe" on PATH, or nothing.
std::optional<std::filesystem::path> _get_real_python();

// Runs `<python> -c <import_stmt>` (20 s limit); true exactly when it exits with 0. Never throws.
bool _check_pkg_frozen(const std::string& import_stmt);

// Whether the interpreter has pyannote.audio and torch; computed once per process. Holds the
// package cache's lock through the check, so concurrent first callers wait for the one answer.
bool _diarization_available();

}  // namespace quillora::foundation
