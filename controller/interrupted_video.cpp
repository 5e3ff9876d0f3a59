/*
 * Finishes the screen video of a call whose run died, given the call's WAV. It looks for a raw
 * video, picks a merge plan and runs the merge in a subprocess. If a plan that cuts fails, a
 * second merge without cuts is tried. The raw video is deleted only when the first merge succeeds.
 */
#include "controller/interrupted_video.h"

#include <exception>
#include <optional>

#include "engine/foundation/log.h"
#include "engine/screen/kept_merge_inputs.h"
#include "engine/screen/merge.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::_log;

namespace {

// Tries .mkv first, so it wins when both files exist. A path that cannot be checked counts as
// absent.
std::optional<fs::path> raw_video(const fs::path& recordings_dir, const std::string& ts) {
    for (const char* extension : {".mkv", ".mp4"}) {
        const fs::path raw = recordings_dir / ("video_raw_" + ts + extension);
        std::error_code ec;
        if (fs::is_regular_file(raw, ec)) return raw;
    }
    return std::nullopt;
}

// The plan kept by the recorder; without one, the ffmpeg recorder's video is laid on as it is and the
// frame-grabbing recorder's (which holds no paused time) as its merge does.
screen::MergePlan plan_for(const fs::path& recordings_dir, const std::string& ts, const fs::path& raw) {
    if (const auto kept = screen::read_kept_merge_inputs(screen::kept_merge_inputs_path(recordings_dir, ts)))
        return screen::plan_after_interruption(*kept);
    if (raw.extension() == ".mkv") return screen::MergePlan{{"mode", "copy"}};
    return screen::MergePlan{{"mode", "legacy"}};
}

}  // namespace

void finish_interrupted_video(const fs::path& recordings_dir, const std::string& ts, const fs::path& wav) {
    try {
        const std::optional<fs::path> raw = raw_video(recordings_dir, ts);
        const fs::path out = recordings_dir / ("call_" + ts + ".mp4");
        // An uncut copy from an earlier start also counts as finished, so later starts do not
        // repeat the merge.
        if (!raw || fs::exists(out)) return;
        const screen::MergePlan plan = plan_for(recordings_dir, ts, *raw);
        if (screen::_merge_in_subprocess(*raw, wav, out, plan)) {
            fs::remove(*raw);
            _log.info("Interrupted call %s: its screen video merged into %s", ts.c_str(), out.filename().c_str());
            return;
        }
        // A plan without cuts has no simpler form to fall back on, so its failure is final for
        // this start.
        if (plan.value("mode", "") != "cut") {
            _log.warning("Interrupted call %s: its screen video could not be merged and stays as it is", ts.c_str());
            return;
        }
        // Drops the cuts but keeps the offset: a "cut" plan with offset 1.5 becomes a "copy" at
        // 1.5, and one without an offset starts at 0.0.
        const screen::MergePlan uncut{{"mode", "copy"}, {"offset", plan.value("offset", 0.0)}};
        if (screen::_merge_in_subprocess(*raw, wav, out, uncut))
            _log.warning("Interrupted call %s: its screen video could not be cut; merged uncut, the raw video stays beside it",
                         ts.c_str());
        else
            _log.warning("Interrupted call %s: its screen video could not be merged and stays as it is", ts.c_str());
    } catch (const std::exception& e) {
        _log.warning("Interrupted call %s: its screen video could not be merged: %s", ts.c_str(), e.what());
    }
}

}  // namespace quillora::controller
