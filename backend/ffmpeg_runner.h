#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillora::backend {

struct FfmpegOutcome {
    bool ok = false;     // ffmpeg ended with exit code 0
    std::string text;    // the last 600 characters of its error output, or why it did not run
};

// Runs `ffmpeg -y <args>` (ffmpeg found afresh on PATH) at below-normal priority, input and output
// from/to the null device and its error output into a private temporary ".txt" file, removed on
// every path. Answers (false, "ffmpeg non trovato") without ffmpeg and (false, "timeout") when the
// limit passed (the child's whole group is then killed). Throws when the temporary file cannot be
// made or ffmpeg cannot be started.
FfmpegOutcome _run_ffmpeg(const std::vector<std::string>& args, std::chrono::seconds timeout);

// The console service is ending: every run under way is killed with its group and answers
// (false, "interrotto"), as does every later one. For the end of the process: it cannot be undone.
void stop_ffmpeg_runs();

}  // namespace quillora::backend
