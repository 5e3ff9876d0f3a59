#include "backend/ffmpeg_runner.h"

#include <filesystem>
#include <stdexcept>

#include "engine/common/process.h"
#include "engine/common/temp_file.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/tool_discovery.h"

namespace quillora::backend {

namespace {
constexpr std::size_t ERROR_OUTPUT_CHARS = 600;
constexpr int BELOW_NORMAL_NICENESS = 10;
}  // namespace

FfmpegOutcome _run_ffmpeg(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    const auto ffmpeg = foundation::find_ffmpeg();
    if (!ffmpeg) return {false, "ffmpeg non trovato"};

    // A file, never a pipe: nobody has to drain ffmpeg's chatter while it works.
    common::TempFile error_output(std::filesystem::temp_directory_path(), "quillora-ffmpeg-", ".txt", "");

    common::SpawnOptions options;
    options.argv = {ffmpeg->string(), "-y"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stderr_mode = common::StreamMode::File;
    options.stderr_file = error_output.path();
    options.niceness = BELOW_NORMAL_NICENESS;

    const common::RunResult run = common::run_process(options, timeout);
    if (!run.started) throw std::runtime_error(run.error);
    if (run.timed_out) return {false, "timeout"};
    const std::string output = common::read_file_lossy(error_output.path());
    return {run.exit_code == 0, common::utf8_last_chars(output, ERROR_OUTPUT_CHARS)};
}

}  // namespace quillora::backend
