// Recorder CPU and merge times. Needs Xvfb, xrandr and ffmpeg; prints one line per figure.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "engine/common/process.h"
#include "engine/screen/ffmpeg_screen_recorder.h"
#include "engine/screen/merge.h"
#include "engine/screen/video_recorder.h"
#include "tests/screen/colour_window.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/temp_dir.h"

using namespace quillora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double RECORD_SECONDS = 20.0;
// Sets the length of the generated media. The text printed by merge_time says 10-minute in words,
// so the two have to be changed together.
constexpr int SESSION_SECONDS = 600;

// With RUSAGE_CHILDREN the kernel counts only children that have ended and been waited for, so a
// child still running adds nothing yet.
double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A window of random pixels that scrolls on every step, so that every frame differs everywhere:
// the hardest picture for an encoder. The pixels live in a server pixmap; a step costs this
// process one small request.
class NoiseWindow {
public:
    NoiseWindow(int width, int height) : width_(width), height_(height) {
        display_ = XOpenDisplay(nullptr);
        const Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        // Override-redirect keeps a window manager from moving or framing the window, so it stays
        // at 0,0 and covers the area given.
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        // The pixmap is twice the window's width, so that a copy starting at any offset from 0 to
        // width - 1 still finds a full window of noise to its right.
        pixmap_ = XCreatePixmap(display_, root, width * 2, height, DefaultDepth(display_, DefaultScreen(display_)));
        gc_ = XCreateGC(display_, pixmap_, 0, nullptr);
        // Four bytes a pixel: for 1280x720 that is 2560 * 720 * 4 = 7372800 bytes. The fixed seed
        // below makes the noise the same in every run.
        std::vector<char> pixels(static_cast<size_t>(width) * 2 * height * 4);
        std::mt19937 random(7);
        for (auto& p : pixels) p = static_cast<char>(random());
        // XPutImage wants an image of the same depth as its target. The image is given depth 24
        // and the pixmap has the screen's default depth, so the display must have a 24-bit
        // default.
        XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                                     pixels.data(), width * 2, height, 32, 0);
        XPutImage(display_, pixmap_, gc_, image, 0, 0, 0, 0, width * 2, height);
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~NoiseWindow() {
        XFreeGC(display_, gc_);
        XFreePixmap(display_, pixmap_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    // The offset moves 37 pixels a step and wraps at the window's width: at width 1280, step 34
    // copies from 1258 and step 35 from 1295 % 1280 = 15. As 37 and 1280 share no factor, an
    // offset comes back only after 1280 steps. XSync waits until the server has handled the copy,
    // so requests don't pile up.
    void step(int i) {
        XCopyArea(display_, pixmap_, window_, gc_, (i * 37) % width_, 0, width_, height_, 0, 0);
        XSync(display_, False);
    }

private:
    int width_, height_;
    Display* display_;
    Window window_;
    Pixmap pixmap_;
    GC gc_;
};

// Records RECORD_SECONDS of a monitor whose picture changes ten times a second; answers the
// recorder's CPU (this process plus its children) as a share of one core.
template <class Picture>
double recorder_cpu(screen::ScreenRecorder& recorder, Picture&& change_picture) {
    // Both counters run from the start of the process, so the values before the recording are
    // taken off at the end. Without that, a later recorder would be charged with the earlier ones'
    // CPU.
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    recorder.start();
    for (int i = 0; seconds_since(start) < RECORD_SECONDS; ++i) {
        change_picture(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    recorder.request_stop();
    // The closing CPU reading has to come after this wait, because an encoder process shows up in
    // RUSAGE_CHILDREN only once it has ended and been reaped. The wall time is taken after it too,
    // so finishing the file is part of both.
    recorder.wait(120);
    const double wall = seconds_since(start);
    if (auto error = recorder.error()) std::printf("  recorder error: %s\n", error->c_str());
    std::error_code ec;
    // The error_code form doesn't throw when the output file is missing; the line below then
    // prints 0.0. A megabyte here is 1048576 bytes, so 10 of them over 20 s print as 30.0 per
    // minute.
    const auto bytes = std::filesystem::file_size(recorder.output_path(), ec);
    std::printf("  raw video: %.1f MB per minute\n", ec ? 0.0 : bytes / 1048576.0 * 60 / wall);
    // 0.5 s in this process and 1.5 s in children over 20 s of wall time give 0.1, which main
    // prints as 10 %. Work spread over several cores can take the share above 1.
    return ((cpu_seconds(RUSAGE_SELF) - self0) + (cpu_seconds(RUSAGE_CHILDREN) - children0)) / wall;
}

void make_media(const std::vector<std::string>& args) {
    common::SpawnOptions options;
    options.argv = {"ffmpeg", "-v", "error", "-y"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    common::run_process(options, std::chrono::minutes(20));
}

// The mode is only a label for the printed line; what the merge does is settled by the plan. The
// time includes starting the subprocess.
void merge_time(const char* mode, const std::filesystem::path& video, const std::filesystem::path& wav,
                const std::filesystem::path& out, const screen::MergePlan& plan) {
    const auto start = Clock::now();
    const bool ok = screen::_merge_in_subprocess(video, wav, out, plan);
    std::printf("merge %-6s 10-minute session: %6.1f s (%s)\n", mode, seconds_since(start), ok ? "ok" : "FAILED");
}

}  // namespace

int main() {
    testing::TempDir dir;
    {
        // Windows and recorders are declared after the server and so are destroyed before it,
        // while their display still exists. The enclosing block also ends the server before the
        // media are made and the merges timed.
        testing::XvfbServer xvfb(1280, 720);
        xvfb.define_monitors({{0, 0, 1280, 720}});
        {
            testing::ColourWindow window({0, 0, 1280, 720}, {20, 60, 120});
            // Even steps show the window's starting colour and odd steps a light grey, so step 0
            // changes nothing and each later step repaints the whole picture.
            const auto flat = [&](int i) {
                window.set_colour(i % 2 ? testing::Rgb{240, 240, 240} : testing::Rgb{20, 60, 120});
            };
            screen::FfmpegScreenRecorder ffmpeg_recorder(dir / "ffmpeg_flat.mp4", 1);
            // The recording runs while the arguments of this printf are worked out, so the lines
            // printed inside recorder_cpu come out above this one.
            std::printf("ffmpeg recorder, 1280x720 at %d fps, flat picture: %5.1f %% of a core\n",
                        screen::SCREEN_FPS, 100 * recorder_cpu(ffmpeg_recorder, flat));
            screen::VideoRecorder grabbing_recorder(dir / "grab_flat.mp4", screen::VIDEO_FPS, 1);
            std::printf("frame-grabbing recorder, 1280x720 at %d fps, flat picture: %5.1f %% of a core\n",
                        screen::VIDEO_FPS, 100 * recorder_cpu(grabbing_recorder, flat));
            grabbing_recorder.stop();  // its capture thread must be gone before the display is
        }
        NoiseWindow noise(1280, 720);
        const auto scroll = [&](int i) { noise.step(i); };
        screen::FfmpegScreenRecorder ffmpeg_recorder(dir / "ffmpeg_noise.mp4", 1);
        std::printf("ffmpeg recorder, 1280x720 at %d fps, scrolling noise: %5.1f %% of a core\n", screen::SCREEN_FPS,
                    100 * recorder_cpu(ffmpeg_recorder, scroll));
        screen::VideoRecorder grabbing_recorder(dir / "grab_noise.mp4", screen::VIDEO_FPS, 1);
        std::printf("frame-grabbing recorder, 1280x720 at %d fps, scrolling noise: %5.1f %% of a core\n",
                    screen::VIDEO_FPS, 100 * recorder_cpu(grabbing_recorder, scroll));
        grabbing_recorder.stop();
    }

    const std::string length = std::to_string(SESSION_SECONDS);
    const auto wav = dir / "call.wav", raw_mkv = dir / "raw.mkv", raw_mp4 = dir / "raw.mp4";
    make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000", "-t", length, "-ac", "1",
                "-c:a", "pcm_s16le", wav.string()});
    // At 5 frames a second, -g 50 allows at most 10 s between key frames; the 600 s hold 3000
    // frames. Both the copy and the cut merge read this file.
    make_media({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=5", "-t", length, "-c:v", "libx264", "-preset",
                "ultrafast", "-tune", "zerolatency", "-crf", "30", "-g", "50", raw_mkv.string()});
    make_media({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=8", "-t", length, "-c:v", "mpeg4", "-q:v", "5",
                raw_mp4.string()});
    merge_time("copy", raw_mkv, wav, dir / "copy.mp4", {{"mode", "copy"}, {"offset", 0.8}, {"cuts", screen::MergePlan::array()}, {"fps", 5}});
    merge_time("cut", raw_mkv, wav, dir / "cut.mp4",
               {{"mode", "cut"}, {"offset", 0.8}, {"cuts", {{60.0, 120.0}, {300.0, 330.0}}}, {"fps", 5}});
    // The file was generated at 8 frames a second while the plan gives 7.9, so the merge is told a
    // rate slightly off the file's own.
    merge_time("legacy", raw_mp4, wav, dir / "legacy.mp4", {{"mode", "legacy"}, {"fps_in", 7.9}});
    return 0;
}
