/*
 * Saves a recording's clock readings as a small JSON file and turns them back into a merge plan
 * when the run did not live to make one. Writer and reader mirror each other key by key: the
 * reader demands each key, so one added to both makes files already on disk unreadable. An absent
 * reading is stored as null, not left out.
 */
#include "engine/screen/kept_merge_inputs.h"

#include <exception>

#include "engine/common/text.h"

namespace quillora::screen {

namespace {

using Json = nlohmann::ordered_json;

// Far beyond any video: a cut that ends here runs to the video's end.
constexpr double OPEN_PAUSE_SECONDS = 1e7;
constexpr std::size_t MAX_KEPT_BYTES = 1 << 20;

Json number_or_null(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

std::optional<double> optional_number(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<double>();  // throws for anything but a number
}

}  // namespace

std::filesystem::path kept_merge_inputs_path(const std::filesystem::path& recordings_dir, const std::string& ts) {
    return recordings_dir / (".call_" + ts + ".merge.json");
}

void remove_kept_merge_inputs(const std::filesystem::path& recordings_dir, const std::string& ts) {
    std::error_code ignored;
    std::filesystem::remove(kept_merge_inputs_path(recordings_dir, ts), ignored);
}

void write_kept_merge_inputs(const std::filesystem::path& path, const KeptMergeInputs& inputs) {
    Json pauses = Json::array();
    // The inner braces make one array of two, such as [12.5, null] for an open pause.
    for (const PauseInterval& pause : inputs.pauses) pauses.push_back({pause.start, number_or_null(pause.end)});
    const Json kept{{"first_frame", number_or_null(inputs.first_frame_wall)},
                    {"audio_origin", number_or_null(inputs.audio_origin)},
                    {"pauses", std::move(pauses)},
                    {"fps", inputs.fps}};
    common::write_file_atomic(path.string(), kept.dump(), 0600);
}

std::optional<KeptMergeInputs> read_kept_merge_inputs(const std::filesystem::path& path) {
    // A missing file, broken JSON, an absent key or a wrong type each throws and ends as no
    // inputs; a half-filled record is not returned.
    try {
        const Json kept = Json::parse(common::read_small_text_file(path.string(), MAX_KEPT_BYTES));
        KeptMergeInputs inputs;
        inputs.first_frame_wall = optional_number(kept.at("first_frame"));
        inputs.audio_origin = optional_number(kept.at("audio_origin"));
        for (const Json& pause : kept.at("pauses"))
            inputs.pauses.push_back({pause.at(0).get<double>(), optional_number(pause.at(1))});
        inputs.fps = kept.at("fps").get<int>();
        return inputs;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MergePlan plan_after_interruption(const KeptMergeInputs& inputs) {
    // With a first frame at 100, `end` is 10000100, so a pause open since 160 runs from 60 s into
    // the video to far past its end.
    const double end = inputs.first_frame_wall.value_or(0.0) + OPEN_PAUSE_SECONDS;
    return ffmpeg_merge_plan(inputs.first_frame_wall, inputs.pauses, inputs.audio_origin, end, inputs.fps);
}

}  // namespace quillora::screen
