/*
 * Checks the grabber that build_capture_command picks and the full argument list it returns,
 * without starting ffmpeg. HEAD, SCALE and TAIL hold what the expected commands share, so each
 * test spells out only its grabber and encoder part. The last test covers the fallback to another
 * grabber and the failures when none is usable.
 */
#include <gtest/gtest.h>

#include "engine/screen/ffmpeg_capture_command.h"

namespace quillora::screen {
namespace {

using Args = std::vector<std::string>;

// Progress goes to standard output four times a second, apart from the warnings on standard error.
const Args HEAD = {"ffmpeg", "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                   "-stats_period", "0.25", "-y"};
// Caps the width at 1280 and rounds it down to an even number; -2 keeps the proportions with an
// even height. 1920x1080 becomes 1280x720. The single quotes stop the comma inside min() from
// ending the filter.
const std::string SCALE = "scale='trunc(min(1280,iw)/2)*2':-2";
// Every frame reaches the file at once, so that a killed ffmpeg leaves it readable.
const Args TAIL = {"-flush_packets", "1", "-cluster_time_limit", "100", "/rec/video_raw_1.mkv"};

Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The three flags in the capability record are ddagrab, gdigrab and x11grab, followed by the
// encoders in order of preference. The display name is set for each test, so one that needs it
// missing must clear it.
CaptureCommandInput input(FfmpegCaps caps) {
    CaptureCommandInput in;
    in.ffmpeg = "ffmpeg";
    in.caps = std::move(caps);
    in.display = ":7";
    in.fps = 5;
    in.output_path = "/rec/video_raw_1.mkv";
    return in;
}

TEST(CaptureCommand, DesktopDuplicationWithLibx264) {
    // With all grabbers present ddagrab wins, and the first encoder in the list is taken. The
    // rectangle is given too but leaves no trace in the arguments, as the output index already
    // names the monitor.
    auto in = input({true, true, true, {"libx264", "mpeg4"}});
    in.ddagrab_output = 0;
    in.geometry = platform::MonitorRect{0, 0, 1920, 1080};
    const auto cmd = build_capture_command(in);
    EXPECT_EQ(cmd.source, CaptureSource::Ddagrab);
    EXPECT_EQ(cmd.argv, concat({HEAD,
                                {"-f", "lavfi", "-i", "ddagrab=output_idx=0:framerate=5:draw_mouse=0", "-vf",
                                 "hwdownload,format=bgra," + SCALE + ",format=yuv420p", "-r", "5", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "30", "-g", "50"},
                                TAIL}));
}

TEST(CaptureCommand, GdiTakesTheMonitorRectangleAsItIs) {
    auto in = input({false, true, true, {"h264_mf"}});
    // A monitor left of and above the primary one has negative offsets, which must reach ffmpeg
    // unchanged. The x11grab flag is set as well, so this also shows that gdigrab goes first.
    in.geometry = platform::MonitorRect{-1280, -200, 1280, 1024};
    const auto cmd = build_capture_command(in);
    EXPECT_EQ(cmd.source, CaptureSource::Gdigrab);
    EXPECT_EQ(cmd.argv, concat({HEAD,
                                {"-f", "gdigrab", "-framerate", "5", "-draw_mouse", "0", "-offset_x", "-1280",
                                 "-offset_y", "-200", "-video_size", "1280x1024", "-i", "desktop", "-vf",
                                 SCALE + ",format=nv12", "-r", "5", "-c:v", "h264_mf", "-b:v", "600k", "-g", "50"},
                                TAIL}));
}

TEST(CaptureCommand, X11GrabsTheMonitorOfTheDisplay) {
    auto in = input({false, false, true, {"mpeg4"}});
    // The odd size goes to the grabber as it is; only the scale filter evens it out, to 640x480.
    // The position is not an option of its own but part of the input name after the display.
    in.geometry = platform::MonitorRect{1280, 0, 641, 481};
    in.fps = 8;
    const auto cmd = build_capture_command(in);
    EXPECT_EQ(cmd.source, CaptureSource::X11grab);
    EXPECT_EQ(cmd.argv, concat({HEAD,
                                {"-f", "x11grab", "-framerate", "8", "-draw_mouse", "0", "-video_size", "641x481",
                                 "-i", ":7+1280,0", "-vf", SCALE + ",format=yuv420p", "-r", "8", "-c:v", "mpeg4",
                                 "-q:v", "8"},
                                TAIL}));
}

TEST(CaptureCommand, FallsBackOrFailsWhenAGrabberLacksWhatItNeeds) {
    // Desktop Duplication without a matching output: GDI with the rectangle.
    auto in = input({true, true, false, {"libx264"}});
    in.geometry = platform::MonitorRect{0, 0, 800, 600};
    EXPECT_EQ(build_capture_command(in).source, CaptureSource::Gdigrab);

    // No rectangle: neither GDI nor X11 can be used.
    in = input({true, true, true, {"libx264"}});
    // Caught by hand because the message is checked as well as the type.
    try {
        build_capture_command(in);
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "nessun metodo di cattura schermo disponibile in ffmpeg");
    }

    // X11 without a display name.
    in = input({false, false, true, {"libx264"}});
    in.geometry = platform::MonitorRect{0, 0, 800, 600};
    in.display.clear();
    EXPECT_THROW(build_capture_command(in), std::runtime_error);
}

}  // namespace
}  // namespace quillora::screen
