#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::backend {

struct FfmpegOutcome {
    bool ok = false;     // ffmpeg ended with exit code 0 (and, for a conversion, its output is whole)
    std::string text;    // the last 600 characters of its error output, or why it did not run
    std::string reason;  // for the log: the whole lines within those 600 characters, or as text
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

// Runs `ffmpeg -y <args> <file>` as _run_ffmpeg does, where file is a temporary name beside output
// that is renamed onto output only once ffmpeg ended with 0 and the file proved whole
// (engine/common/ffmpeg_output_check.h). Otherwise nothing is left behind and ok is false, with the
// text "disco pieno" when the disk is full and "file di uscita incompleto" when ffmpeg said it
// succeeded but the file is cut. ffmpeg keeps the temporary file's in-use mark (partial_file.h)
// while it lives, so the start-up sweep of a later run never removes it under a live ffmpeg. Throws as _run_ffmpeg, and when the temporary name cannot be made.
FfmpegOutcome _convert_with_ffmpeg(std::vector<std::string> args, const std::filesystem::path& output,
                                   std::chrono::seconds timeout);

}  // namespace quillora::backend
