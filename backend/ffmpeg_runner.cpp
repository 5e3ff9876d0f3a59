/*
 * Runs ffmpeg as a child process and turns the way it ended into an FfmpegOutcome. Both public
 * functions look ffmpeg up, open a ChildErrorTail for its error output and go through run(), which
 * also hands the child the one stop event of the process. A conversion writes to a PartialFile,
 * which is committed onto the output only after its content was checked.
 */
#include "backend/ffmpeg_runner.h"

#include <optional>
#include <stdexcept>

#include "backend/backend_log.h"
#include "engine/common/child_error_tail.h"
#include "engine/common/ffmpeg_output_check.h"
#include "engine/common/partial_file.h"
#include "engine/common/temp_names.h"
#include "engine/foundation/tool_discovery.h"

namespace quillora::backend {

namespace {

constexpr std::size_t ERROR_OUTPUT_CHARS = 600;
constexpr std::size_t CHECKED_OUTPUT_CHARS = 4096;  // enough for ffmpeg's closing figures and errors
constexpr int BELOW_NORMAL_NICENESS = 10;

FfmpegOutcome failed(const std::string& why) { return {false, why, why}; }

// Built on first use and shared by every run. Nothing here resets it, so a run begun after
// stop_ffmpeg_runs() is stopped too.
common::Event& stop_request() {
    static common::Event stop;
    return stop;
}

FfmpegOutcome run(common::ChildErrorTail& child, const std::filesystem::path& ffmpeg,
                  const std::vector<std::string>& args, std::chrono::seconds timeout,
                  std::optional<int> held_fd = std::nullopt) {
    std::vector<std::string> argv = {ffmpeg.string(), "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const common::RunResult result = child.run(std::move(argv), timeout, BELOW_NORMAL_NICENESS, &stop_request(), held_fd);
    if (!result.started) throw std::runtime_error(result.error);
    // Timeout and stop are answered before exit_code is looked at, since the exit code of a killed
    // child says nothing about the conversion.
    if (result.timed_out) return failed("timeout");
    if (result.stopped) return failed("interrotto");
    return {result.exit_code == 0, child.error_tail(ERROR_OUTPUT_CHARS), child.error_lines(ERROR_OUTPUT_CHARS)};
}

// A failure to read the error output counts as no output, so the checks after a run go on without
// ffmpeg's messages.
std::string error_output(const common::ChildErrorTail& child) {
    try {
        return child.error_tail(CHECKED_OUTPUT_CHARS);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void stop_ffmpeg_runs() { stop_request().set(); }

FfmpegOutcome _run_ffmpeg(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    const auto ffmpeg = foundation::find_ffmpeg();
    if (!ffmpeg) return failed("ffmpeg non trovato");
    common::ChildErrorTail child(common::TEMP_FFMPEG_ERRORS);
    return run(child, *ffmpeg, args, timeout);
}

FfmpegOutcome _convert_with_ffmpeg(std::vector<std::string> args, const std::filesystem::path& output,
                                   std::chrono::seconds timeout) {
    const auto ffmpeg = foundation::find_ffmpeg();
    if (!ffmpeg) return failed("ffmpeg non trovato");
    common::PartialFile partial(output);
    // The file name goes last because ffmpeg applies output options to the file that follows them.
    args.push_back(partial.path().string());
    common::ChildErrorTail child(common::TEMP_FFMPEG_ERRORS);
    // ffmpeg holds the file's in-use mark too: should this process die, the file it still writes
    // is never taken for a leftover.
    FfmpegOutcome outcome = run(child, *ffmpeg, args, timeout, partial.mark_fd());
    // These are run()'s own texts for a child that was cut short: its file needs no check, and the
    // caller gets the text unchanged, even on a full disk.
    if (!outcome.ok && (outcome.text == "timeout" || outcome.text == "interrotto")) return outcome;

    const std::string errors = error_output(child);
    if (outcome.ok) {
        const common::OutputCheck check = common::check_ffmpeg_output(*ffmpeg, partial.path(), errors);
        if (check.complete) {
            partial.commit();
            return outcome;
        }
        backend_log.error("ffmpeg reported success but %s is not whole: %s", output.c_str(), check.problem.c_str());
        outcome = failed("file di uscita incompleto");
    }
    // Asked while the cut file still takes its room.
    if (common::disk_is_full(output.parent_path(), errors)) outcome.text = "disco pieno";
    // A full disk replaces only text; reason still holds ffmpeg's own lines, or the
    // incomplete-file message, for the log.
    return outcome;
}

}  // namespace quillora::backend
