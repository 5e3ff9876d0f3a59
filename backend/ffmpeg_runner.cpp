#include "backend/ffmpeg_runner.h"

#include <stdexcept>

#include "engine/common/child_error_tail.h"
#include "engine/foundation/tool_discovery.h"

namespace quillora::backend {

namespace {
constexpr std::size_t ERROR_OUTPUT_CHARS = 600;
constexpr int BELOW_NORMAL_NICENESS = 10;

common::Event& stop_request() {
    static common::Event stop;
    return stop;
}
}  // namespace

void stop_ffmpeg_runs() { stop_request().set(); }

FfmpegOutcome _run_ffmpeg(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    const auto ffmpeg = foundation::find_ffmpeg();
    if (!ffmpeg) return {false, "ffmpeg non trovato"};

    common::ChildErrorTail child("quillora-ffmpeg-");
    std::vector<std::string> argv = {ffmpeg->string(), "-y"};
    argv.insert(argv.end(), args.begin(), args.end());

    const common::RunResult run = child.run(std::move(argv), timeout, BELOW_NORMAL_NICENESS, &stop_request());
    if (!run.started) throw std::runtime_error(run.error);
    if (run.timed_out) return {false, "timeout"};
    if (run.stopped) return {false, "interrotto"};
    return {run.exit_code == 0, child.error_tail(ERROR_OUTPUT_CHARS)};
}

}  // namespace quillora::backend
