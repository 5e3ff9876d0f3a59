/*
 * Builds the ffmpeg argument list for a screen recording, in the order ffmpeg requires: global
 * options, the grabber's input with its filters, the encoder's settings, then the output file. The
 * capabilities and the monitor data decide which grabber is used, and the first listed encoder
 * decides the pixel format and the quality options.
 */
#include "engine/screen/ffmpeg_capture_command.h"

#include <stdexcept>

#include "engine/screen/screen_constants.h"

namespace quillora::screen {

namespace {

std::string str(int n) { return std::to_string(n); }

void append(std::vector<std::string>& argv, std::initializer_list<std::string> items) {
    argv.insert(argv.end(), items);
}

}  // namespace

// A width of 1367 below the limit becomes 1366; -2 makes ffmpeg derive an even height that keeps
// the proportions. The quotes stop the comma inside min() from ending the filter.
std::string capture_scale_filter() {
    return "scale='trunc(min(" + str(SCREEN_MAX_WIDTH) + ",iw)/2)*2':-2";
}

CaptureCommand build_capture_command(const CaptureCommandInput& in) {
    if (in.caps.encoders.empty()) throw std::runtime_error("no usable video encoder in ffmpeg");
    const std::string& encoder = in.caps.encoders.front();
    // Both formats are 4:2:0, hence the even sizes from the scale filter.
    const std::string pix = encoder == "h264_mf" ? "nv12" : "yuv420p";
    const std::string scale = capture_scale_filter();

    CaptureCommand cmd{};
    auto& argv = cmd.argv;
    // Progress goes to standard output four times a second, apart from the warnings on standard
    // error.
    append(argv, {in.ffmpeg, "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                  "-stats_period", "0.25", "-y"});

    if (in.caps.ddagrab && in.ddagrab_output) {
        cmd.source = CaptureSource::Ddagrab;
        // ddagrab delivers frames in GPU memory, so hwdownload has to come before the software
        // scaler.
        append(argv, {"-f", "lavfi", "-i",
                      "ddagrab=output_idx=" + str(*in.ddagrab_output) + ":framerate=" + str(in.fps) + ":draw_mouse=0",
                      "-vf", "hwdownload,format=bgra," + scale + ",format=" + pix});
    } else if (in.caps.gdigrab && in.geometry) {
        const auto& geo = *in.geometry;
        cmd.source = CaptureSource::Gdigrab;
        append(argv, {"-f", "gdigrab", "-framerate", str(in.fps), "-draw_mouse", "0", "-offset_x", str(geo.left),
                      "-offset_y", str(geo.top), "-video_size", str(geo.width) + "x" + str(geo.height), "-i",
                      "desktop", "-vf", scale + ",format=" + pix});
    } else if (in.caps.x11grab && in.geometry && !in.display.empty()) {
        const auto& geo = *in.geometry;
        cmd.source = CaptureSource::X11grab;
        append(argv, {"-f", "x11grab", "-framerate", str(in.fps), "-draw_mouse", "0", "-video_size",
                      str(geo.width) + "x" + str(geo.height), "-i",
                      in.display + "+" + str(geo.left) + "," + str(geo.top), "-vf", scale + ",format=" + pix});
    } else {
        throw std::runtime_error(NO_CAPTURE_METHOD);
    }

    append(argv, {"-r", str(in.fps), "-c:v", encoder});
    // The key frame interval is ten seconds: at 5 fps, -g is 50.
    if (encoder == "libx264")
        append(argv, {"-preset", "ultrafast", "-tune", "zerolatency", "-crf", "30", "-g", str(in.fps * 10)});
    else if (encoder == "h264_mf")
        append(argv, {"-b:v", "600k", "-g", str(in.fps * 10)});
    else
        append(argv, {"-q:v", "8"});
    // Each frame reaches the file as its own Matroska cluster at once, so that a killed ffmpeg
    // leaves a readable file of all it recorded but the last frame.
    append(argv, {"-flush_packets", "1", "-cluster_time_limit", "100"});
    // The path goes last because ffmpeg applies output options to the file that follows them.
    argv.push_back(in.output_path);
    return cmd;
}

}  // namespace quillora::screen
