/*
 * Turns a merge plan into an ffmpeg argument list and works out how long the merge may take.
 * _merge_command picks one of three builders by the plan's mode; each writes the inputs and video
 * options, after which the shared audio options and the output path are appended. The order of
 * arguments matters throughout, because ffmpeg applies an option to the next input or output named
 * after it. The plan is read through number and cuts_of, which give defaults for absent keys and
 * throw for values of the wrong type.
 */
#include "engine/screen/merge_command.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/audio/audio_track.h"
#include "engine/audio/wav_file.h"
#include "engine/common/strprintf.h"
#include "engine/screen/ffmpeg_probe.h"
#include "engine/screen/screen_constants.h"

namespace quillora::screen {

namespace {

const std::vector<std::string> AUDIO_OPTIONS = {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"};

double number(const MergePlan& plan, const char* key, double fallback) {
    if (!plan.contains(key)) return fallback;
    const auto& value = plan.at(key);
    if (!value.is_number()) throw std::invalid_argument(std::string("merge plan \"") + key + "\" is not a number");
    return value.get<double>();
}

// Fixed notation keeps exponents such as 1e-05 out of the arguments; 1.5 becomes "1.500".
std::string fixed3(double x) { return common::strprintf("%.3f", x); }
std::string fixed6(double x) { return common::strprintf("%.6f", x); }

std::vector<std::pair<double, double>> cuts_of(const MergePlan& plan) {
    std::vector<std::pair<double, double>> cuts;
    if (!plan.contains("cuts")) return cuts;
    const auto& list = plan.at("cuts");
    if (!list.is_array()) throw std::invalid_argument("merge plan \"cuts\" is not a list");
    for (const auto& pair : list) {
        // One bad entry rejects the whole plan, so a paused stretch is not silently left in the
        // video.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
            throw std::invalid_argument("merge plan cut is not a pair of numbers: " + pair.dump());
        cuts.emplace_back(pair[0].get<double>(), pair[1].get<double>());
    }
    return cuts;
}

std::vector<std::string> copy_command(const std::string& ffmpeg, const std::string& video, const std::string& audio,
                                      double offset) {
    std::vector<std::string> argv{ffmpeg, "-y"};
    // -itsoffset acts on the input after it, so it has to stand before the video's -i. Shifts
    // under 10 ms are left out: 0.25 gives "-itsoffset 0.250", while -0.004 gives nothing.
    if (std::fabs(offset) >= 0.01) argv.insert(argv.end(), {"-itsoffset", fixed3(offset)});
    argv.insert(argv.end(), {"-i", video, "-i", audio, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"});
    return argv;
}

// Builds the filter graph in a fixed order: times start at zero, cuts are dropped, the rest is
// restamped, then a late start is padded with copies of the first kept frame. With one cut 10 to
// 15, offset -2 and fps 5, the cuts become 0 to 2 and 10 to 15, and kept frame N is shown at N/5
// s. With offset 1.5 instead, the first picture is held for 1.5 s.
std::string cut_filter(std::vector<std::pair<double, double>> cuts, double offset, int fps) {
    if (offset < 0) {
        // The video began before the audio: its first -offset seconds go.
        cuts.insert(cuts.begin(), {0.0, -offset});
        offset = 0.0;
    }
    // Cut times count from the video's own start, so the first timestamp must be zero before
    // select compares t with them.
    std::string chain = "setpts=PTS-STARTPTS";
    if (!cuts.empty()) {
        std::string terms;
        for (const auto& [start, end] : cuts)
            terms += (terms.empty() ? "" : "+") + ("between(t," + fixed3(start) + "," + fixed3(end) + ")");
        // Kept frames are restamped back to back, so paused stretches leave no gap (as in the audio).
        chain += ",select='not(" + terms + ")',setpts=N/(" + std::to_string(fps) + "*TB)";
    }
    if (offset >= 0.01) chain += ",tpad=start_duration=" + fixed3(offset) + ":start_mode=clone";
    return "[0:v]" + chain + ",format=yuv420p[v]";
}

std::vector<std::string> cut_command(const std::string& ffmpeg, const std::string& video, const std::string& audio,
                                     double offset, const MergePlan& plan) {
    // A fractional rate loses its fraction, so 5.9 becomes 5; the filter's restamping and the
    // output's -r must use this same number.
    const int fps = static_cast<int>(std::trunc(number(plan, "fps", SCREEN_FPS)));
    const std::string filter = cut_filter(cuts_of(plan), offset, fps);
    const auto encoders = _ffmpeg_caps(ffmpeg).encoders;
    // The first encoder ffmpeg reported is taken, with libx264 as the fallback for an empty list.
    // Encoders other than the two named below run with their own default quality.
    const std::string encoder = encoders.empty() ? "libx264" : encoders.front();
    std::vector<std::string> argv{ffmpeg, "-y", "-i", video, "-i", audio, "-filter_complex", filter,
                                  "-map", "[v]", "-map", "1:a:0", "-r", std::to_string(fps), "-c:v", encoder};
    if (encoder == "libx264") argv.insert(argv.end(), {"-preset", "ultrafast", "-crf", "30"});
    else if (encoder == "h264_mf") argv.insert(argv.end(), {"-b:v", "600k"});
    return argv;
}

std::vector<std::string> legacy_command(const std::string& ffmpeg, const std::string& video, const std::string& audio,
                                        double fps_in) {
    std::vector<std::string> argv{ffmpeg, "-y"};
    // Given before -i, -r makes ffmpeg replace the video's timestamps with this rate. A file of
    // 800 frames stamped at 8 fps lasts 100 s; read at a measured 6.4 fps it lasts 125 s, the time
    // it took to record.
    if (fps_in > 0) argv.insert(argv.end(), {"-r", fixed6(fps_in)});
    argv.insert(argv.end(), {"-i", video, "-i", audio, "-c:v", "libx264", "-preset", "veryfast", "-crf", "28"});
    return argv;
}

}  // namespace

std::vector<std::string> _merge_command(const std::string& ffmpeg, const std::filesystem::path& video_path,
                                        const std::filesystem::path& audio_path,
                                        const std::filesystem::path& output_path, const MergePlan& plan) {
    std::string mode = "legacy";
    // A mode that is not a string falls back to "legacy" without an error, unlike the numbers,
    // which throw.
    if (plan.contains("mode") && plan.at("mode").is_string()) mode = plan.at("mode").get<std::string>();
    // Read before the mode is looked at, so an offset of the wrong type throws in legacy mode too,
    // where its value is not used.
    const double offset = number(plan, "offset", 0.0);
    const std::string video = video_path.string(), audio = audio_path.string();

    std::vector<std::string> argv;
    if (mode == "copy") argv = copy_command(ffmpeg, video, audio, offset);
    else if (mode == "cut") argv = cut_command(ffmpeg, video, audio, offset, plan);
    else argv = legacy_command(ffmpeg, video, audio, number(plan, "fps_in", 0.0));

    argv.insert(argv.end(), AUDIO_OPTIONS.begin(), AUDIO_OPTIONS.end());
    // The legacy output ends with the shorter of its two inputs; the other modes carry no such
    // limit.
    if (mode != "copy" && mode != "cut") argv.push_back("-shortest");
    argv.push_back(output_path.string());
    return argv;
}

int _merge_timeout_for(const std::filesystem::path& audio_path) {
    double duration = 0.0;
    try {
        const audio::WavInfo info = audio::read_wav_info(audio_path);
        // A header with rate 0 would divide by zero, so the program's own sample rate stands in.
        const int rate = info.sample_rate == 0 ? audio::SAMPLE_RATE : info.sample_rate;
        duration = static_cast<double>(info.frames) / rate;
    } catch (const std::exception&) {
        duration = 0.0;
    }
    // A 1000 s call gets 2000 s; a 100 s one would get 200 s and is raised to 900 s.
    return static_cast<int>(std::max<double>(MERGE_TIMEOUT_MIN_SEC, duration * MERGE_TIMEOUT_PER_SEC));
}

}  // namespace quillora::screen
