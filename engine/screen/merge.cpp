/*
 * Runs an ffmpeg child that joins a screen video and a session audio, and lets the result take its
 * final name only after it passes a check. _merge_in_subprocess finds ffmpeg, gets the time limit
 * and argument list from merge_command, and hands both to run_merge, which runs the child, checks
 * its output and commits the file. The PartialFile and the child's error text are shared by both
 * functions, so after a failure the outer one can still look for a full disk and delete what was
 * written.
 */
#include "engine/screen/merge.h"

#include <chrono>
#include <stdexcept>

#include "engine/common/child_error_tail.h"
#include "engine/common/ffmpeg_output_check.h"
#include "engine/common/partial_file.h"
#include "engine/common/temp_names.h"
#include "engine/foundation/log.h"
#include "engine/screen/command_text.h"
#include "engine/foundation/tool_discovery.h"
#include "engine/screen/merge_command.h"

namespace quillora::screen {

using foundation::_log;

namespace {

constexpr size_t ERROR_TAIL_CHARS = 800;
constexpr size_t CHECKED_CHARS = 4096;  // enough for ffmpeg's closing figures and errors

// The plan's mode as the log line shows it; an absent one reads "None", like every absent value
// in this program's log lines.
std::string mode_of(const MergePlan& plan) {
    // A mode that is not a string is shown as its JSON text, so a plan with 3 logs "3" rather than
    // throwing.
    if (!plan.contains("mode")) return "None";
    const auto& mode = plan.at("mode");
    return mode.is_string() ? mode.get<std::string>() : mode.dump();
}

// Used after a failure, outside the try block of _merge_in_subprocess: an exception here would
// skip the removal of the partial output, so an unreadable error text counts as empty.
std::string tail_or_nothing(const common::ChildErrorTail& child) {
    try {
        return child.error_tail(CHECKED_CHARS);
    } catch (const std::exception&) {
        return {};
    }
}

// Runs the merge child into the partial file and puts it in place once whole; false after a
// failure, which it has logged.
bool run_merge(const std::filesystem::path& ffmpeg, const std::vector<std::string>& command,
               common::ChildErrorTail& child, int timeout, common::PartialFile& output, const MergePlan& plan) {
    const common::RunResult run = child.run(command, std::chrono::seconds(timeout), 10);
    // A child that did not start has no exit code to judge; the exception is logged by the caller,
    // which then cleans up as for a false.
    if (!run.started) throw std::runtime_error(run.error);
    if (run.timed_out) {
        _log.error("ffmpeg merge timed out after %ds", timeout);
        return false;
    }
    if (run.exit_code != 0) {
        _log.error("ffmpeg merge failed (rc=%d): %s", run.exit_code, child.error_tail(ERROR_TAIL_CHARS).c_str());
        return false;
    }
    // Exit code 0 alone is not taken as proof of a whole file: ffmpeg's closing text and the file
    // itself are compared first.
    const common::OutputCheck check = common::check_ffmpeg_output(ffmpeg, output.path(), child.error_tail(CHECKED_CHARS));
    if (!check.complete) {
        _log.error("ffmpeg merge output is not whole: %s", check.problem.c_str());
        return false;
    }
    // The size is read before commit, while the file still has its temporary name.
    const double megabytes = static_cast<double>(std::filesystem::file_size(output.path())) / 1048576.0;
    output.commit();
    _log.info("ffmpeg merge OK (%s): output=%.1f MB", mode_of(plan).c_str(), megabytes);
    return true;
}

}  // namespace

// A file that does not exist is passed over without a log line; an error in looking or removing
// becomes a warning, so a caller's own result stands.
void _discard_partial_output(const std::filesystem::path& output_path) {
    try {
        if (std::filesystem::exists(output_path)) {
            std::filesystem::remove(output_path);
            _log.warning("Removed partial merge output %s", output_path.c_str());
        }
    } catch (const std::exception& e) {
        _log.warning("Could not remove partial output %s: %s", output_path.c_str(), e.what());
    }
}

bool _merge_in_subprocess(const std::filesystem::path& video_path, const std::filesystem::path& audio_path,
                          const std::filesystem::path& output_path, const MergePlan& plan) {
    const auto ffmpeg = foundation::find_ffmpeg();
    if (!ffmpeg) {
        _log.warning("_merge_in_subprocess: ffmpeg not found");
        return false;
    }
    const int timeout = _merge_timeout_for(audio_path);
    // Written under a temporary name beside output_path, which it takes only once whole.
    common::PartialFile output(output_path);
    const auto command = _merge_command(ffmpeg->string(), video_path, audio_path, output.path(), plan);
    _log.info("_merge_in_subprocess: plan=%s timeout=%ds cmd=%s", plan.dump().c_str(), timeout, joined_arguments(command).c_str());

    // Declared outside the try block because its error text is still needed once run_merge has
    // failed or thrown.
    common::ChildErrorTail child(common::TEMP_MERGE_ERRORS);
    bool ok = false;
    try {
        ok = run_merge(*ffmpeg, command, child, timeout, output, plan);
    } catch (const std::exception& e) {
        _log.exception("_merge_in_subprocess error: %s", e.what());
    }
    if (!ok) {
        // Asked before the partial file is deleted, since deleting it gives space back and could
        // hide the cause.
        if (common::disk_is_full(output_path.parent_path(), tail_or_nothing(child)))
            _log.error("Merge into %s failed: the disk is full", output_path.c_str());
        _discard_partial_output(output.path());
    }
    return ok;
}

}  // namespace quillora::screen
