/*
 * Checks how the abilities of an ffmpeg build are found, cached and used to choose a Desktop
 * Duplication output. The parsers get plain text; the probes run a FakeFfmpeg, steered by
 * FAKE_FFMPEG_* variables, and its list of calls shows how many children were started. Results are
 * cached per path for the whole process, so a test needs a new fake, with its variables set,
 * before the first probe. The warm-up fills the same caches from its own thread, so its tests wait
 * for that thread to end before the final count.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/screen/ddagrab_output_match.h"
#include "engine/screen/ffmpeg_probe.h"
#include "engine/screen/screen_capture_warm_up.h"
#include "tests/screen/fake_ffmpeg.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_lookup.h"

namespace quillora::screen {
namespace {

using testing::FakeFfmpeg;
using testing::NoFfmpeg;
using testing::ScopedEnv;

// The doubled backslash leaves a backslash and an n in the variable, not a line break. The names
// in these three listings have spaces on both sides, so they are found either way.
constexpr const char* FILTERS_WITH_DDAGRAB = " ... ddagrab           V->V       Grab Windows desktop\\n T.. null ";
constexpr const char* DEVICES_WITH_X11 = " D  x11grab         X11 screen capture, using XCB\\n DE pulse ";
// Listed in the reverse of the preferred order, so a probe that merely kept the listing order
// would fail.
constexpr const char* ALL_ENCODERS = " V....D mpeg4  MPEG-4 part 2\\n V....D h264_mf  H264 via MF\\n V....D libx264  H.264";

struct CapsCase {
    const char* name;
    const char* filters;
    const char* devices;
    const char* encoders;
    FfmpegCaps expected;
};

// Only a space counts as a blank: in the third row libx264 is followed directly by a line break
// and is not found.
TEST(FfmpegCapsParsing, NamesCountOnlyWhenFramedByBlanks) {
    const CapsCase cases[] = {
        {"all three encoders in preference order", "", "", " mpeg4 \n h264_mf \n libx264 ",
         {false, false, false, {"libx264", "h264_mf", "mpeg4"}}},
        {"grabbers", " ddagrab ", " gdigrab \n x11grab ", "", {true, true, true, {}}},
        {"names inside other words", "xddagrab ddagrab2", "gdigrabber", "libx264rgb libx264\n",
         {false, false, false, {}}},
        {"gdigrab and mpeg4 only", "", " gdigrab ", " mpeg4 ", {false, true, false, {"mpeg4"}}},
        {"empty listings", "", "", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ffmpeg_caps(c.filters, c.devices, c.encoders), c.expected) << c.name;
}

TEST(FfmpegCapsParsing, DxgiOutputSize) {
    // The output number must be there for the line to match, but only the width and height are
    // returned.
    EXPECT_EQ(parse_dxgi_output_size("x\n[ddagrab] Opened dxgi output 3 with dimensions 2560x1440\n"),
              std::make_pair(2560, 1440));
    EXPECT_FALSE(parse_dxgi_output_size("Opened dxgi output with dimensions 1x1"));
    EXPECT_FALSE(parse_dxgi_output_size(""));
}

TEST(FfmpegCapsProbe, ProbesOncePerPathAndCachesTheRecord) {
    FakeFfmpeg fake;
    ScopedEnv filters("FAKE_FFMPEG_FILTERS", FILTERS_WITH_DDAGRAB);
    ScopedEnv devices("FAKE_FFMPEG_DEVICES", DEVICES_WITH_X11);
    ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", ALL_ENCODERS);

    const FfmpegCaps caps = _ffmpeg_caps(fake.path().string());
    EXPECT_EQ(caps, (FfmpegCaps{true, false, true, {"libx264", "h264_mf", "mpeg4"}}));
    // One child per listing, in this fixed order.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"-hide_banner -filters", "-hide_banner -devices",
                                                      "-hide_banner -encoders"}));
    // Served from the cache: the count below stays at three.
    EXPECT_EQ(_ffmpeg_caps(fake.path().string()), caps);
    EXPECT_EQ(fake.calls().size(), 3u);
    // Comparing the dumped text also fixes the key order, with encoders last, where sorted keys
    // would put it second.
    EXPECT_EQ(to_json(caps).dump(),
              R"({"ddagrab":true,"gdigrab":false,"x11grab":true,"encoders":["libx264","h264_mf","mpeg4"]})");
}

TEST(FfmpegCapsProbe, AListingThatHangsCountsAsEmptyAndTheOthersStillRun) {
    FakeFfmpeg fake;
    ScopedEnv devices("FAKE_FFMPEG_DEVICES", DEVICES_WITH_X11);
    ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", ALL_ENCODERS);
    ScopedEnv hang("FAKE_FFMPEG_HANG", "-devices");

    const auto started = std::chrono::steady_clock::now();
    const FfmpegCaps caps = _ffmpeg_caps(fake.path().string());
    // The hanging listing is given up only after its time limit, so this test takes at least 15 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // x11grab is false although the devices variable names it, because that listing never
    // delivered its text. The encoders, asked for afterwards, are all there.
    EXPECT_EQ(caps, (FfmpegCaps{false, false, false, {"libx264", "h264_mf", "mpeg4"}}));
    EXPECT_EQ(fake.calls().size(), 3u);

    // The record stays cached although the build would now answer.
    ScopedEnv no_hang("FAKE_FFMPEG_HANG", "");
    EXPECT_EQ(_ffmpeg_caps(fake.path().string()), caps);
    EXPECT_EQ(fake.calls().size(), 3u);
}

TEST(FfmpegCaptureAvailable, NeedsAGrabberAndAnEncoder) {
    struct Case {
        const char* filters;
        const char* devices;
        const char* encoders;
        bool available;
    } cases[] = {
        {"", " gdigrab ", " mpeg4 ", true},
        {"", DEVICES_WITH_X11, " libx264 ", true},
        {" ddagrab ", " gdigrab ", " libx265 ", false},
        {"", "", ALL_ENCODERS, false},
    };
    for (const auto& c : cases) {
        // A new fake on each pass gives a new path. With a shared one, the rows after the first
        // would get the first row's cached record.
        FakeFfmpeg fake;
        ScopedEnv filters("FAKE_FFMPEG_FILTERS", c.filters);
        ScopedEnv devices("FAKE_FFMPEG_DEVICES", c.devices);
        ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", c.encoders);
        // The third row has two grabbers but fails, because libx265 is not among the encoders
        // looked for.
        EXPECT_EQ(_ffmpeg_capture_available(), c.available) << c.devices << " / " << c.encoders;
    }
}

TEST(FfmpegCaptureAvailable, FalseWithoutFfmpeg) {
    NoFfmpeg none;
    EXPECT_FALSE(_ffmpeg_capture_available());
}

TEST(DdagrabOutputSizes, ProbesUntilTheFirstSilentOutputAndCaches) {
    FakeFfmpeg fake;
    ScopedEnv sizes_env("FAKE_FFMPEG_DXGI_SIZES", "1920x1080 1280x1024");
    const std::string ffmpeg = fake.path().string();

    const OutputSizes expected{{0, {1920, 1080}}, {1, {1280, 1024}}};
    EXPECT_EQ(_ddagrab_output_sizes(ffmpeg), expected);
    // Two outputs answer and the third stays silent, which ends the search: n outputs cost n + 1
    // runs.
    ASSERT_EQ(fake.calls().size(), 3u);
    EXPECT_EQ(fake.calls()[2],
              "-hide_banner -v verbose -f lavfi -i ddagrab=output_idx=2:framerate=1 -frames:v 1 -f null -");

    EXPECT_EQ(_ddagrab_output_sizes(ffmpeg), expected);
    EXPECT_EQ(fake.calls().size(), 3u);

    ScopedEnv one_output("FAKE_FFMPEG_DXGI_SIZES", "800x600");
    // The second argument skips the cached map and probes again. One output and one silent run
    // bring the count from 3 to 5.
    EXPECT_EQ(_ddagrab_output_sizes(ffmpeg, true), (OutputSizes{{0, {800, 600}}}));
    EXPECT_EQ(fake.calls().size(), 5u);
}

TEST(DdagrabOutputSizes, NoOutputGivesAnEmptyCachedMap) {
    FakeFfmpeg fake;
    ScopedEnv sizes_env("FAKE_FFMPEG_DXGI_SIZES", "");
    EXPECT_TRUE(_ddagrab_output_sizes(fake.path().string()).empty());
    EXPECT_TRUE(_ddagrab_output_sizes(fake.path().string()).empty());
    // The empty map is cached like any other, so the second call does not probe again.
    EXPECT_EQ(fake.calls().size(), 1u);
}

// The first guess is the output numbered one below the monitor, so monitor 2 tries output 1. If
// its size differs from the rectangle, a single other output of the right size is taken.
TEST(DdagrabOutputFor, MatchesTheMonitorBySize) {
    struct Case {
        const char* name;
        const char* sizes;
        int monitor;
        std::optional<platform::MonitorRect> geo;
        std::optional<int> expected;
        // In the third row, three outputs and the silent fourth cost 4 runs. The guess, output 0,
        // is 800x600 and the other two tie, so a fresh pass follows and makes 8. Without a
        // rectangle there is no second pass, even when the guess is unknown: one output costs 2
        // runs.
        size_t probe_runs;  // both passes when the cached sizes give no unique answer
    } cases[] = {
        {"guess matches", "1920x1080 1280x1024", 2, platform::MonitorRect{1920, 0, 1280, 1024}, 1, 3},
        {"only output 0 has the size", "1280x1024 1920x1080", 2, platform::MonitorRect{0, 0, 1280, 1024}, 0, 3},
        {"two outputs of that size, neither the guess", "800x600 640x480 640x480", 1,
         platform::MonitorRect{0, 0, 640, 480}, std::nullopt, 8},
        {"no geometry: the guess when known", "800x600 640x480", 2, std::nullopt, 1, 3},
        {"no geometry, guess unknown", "800x600", 3, std::nullopt, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        FakeFfmpeg fake;
        ScopedEnv sizes_env("FAKE_FFMPEG_DXGI_SIZES", c.sizes);
        EXPECT_EQ(_ddagrab_output_for(fake.path().string(), c.monitor, c.geo), c.expected) << c.name;
        EXPECT_EQ(fake.calls().size(), c.probe_runs) << c.name;
    }
}

// Waits until the fake has been run n times (the warm-up runs on its own thread).
bool wait_for_calls(const FakeFfmpeg& fake, size_t n) {
    return testing::eventually([&] { return fake.calls().size() >= n; }, std::chrono::seconds(10),
                               std::chrono::milliseconds(50));
}

// Once its thread has ended, the warm-up can start no further child.
bool warm_up_finished() {
    return testing::eventually([] { return testing::threads_named("screen-capture-warm-up").empty(); });
}

TEST(ScreenCaptureWarmUp, FillsBothCachesSoThatLaterCallsStartNoChild) {
    FakeFfmpeg fake;
    ScopedEnv filters("FAKE_FFMPEG_FILTERS", " ddagrab ");
    ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", " libx264 ");
    ScopedEnv sizes_env("FAKE_FFMPEG_DXGI_SIZES", "1920x1080");

    // The variables are set before this call, because the children started by the thread inherit
    // the environment of that moment.
    _warm_up_screen_capture();
    ASSERT_TRUE(wait_for_calls(fake, 5));  // three listings, two output probes
    EXPECT_TRUE(_ffmpeg_capture_available());
    EXPECT_EQ(_ddagrab_output_sizes(fake.path().string()), (OutputSizes{{0, {1920, 1080}}}));
    ASSERT_TRUE(warm_up_finished());
    // Counted again after the thread has ended, so a late or repeated probe by either side would
    // show.
    EXPECT_EQ(fake.calls().size(), 5u);
}

// The filter listing is not given ddagrab, so there are no outputs to ask about and the three
// listings are the only runs.
TEST(ScreenCaptureWarmUp, WithoutDesktopDuplicationProbesCapabilitiesOnly) {
    FakeFfmpeg fake;
    ScopedEnv devices("FAKE_FFMPEG_DEVICES", DEVICES_WITH_X11);
    ScopedEnv encoders("FAKE_FFMPEG_ENCODERS", " libx264 ");
    _warm_up_screen_capture();
    ASSERT_TRUE(wait_for_calls(fake, 3));
    EXPECT_TRUE(_ffmpeg_capture_available());
    ASSERT_TRUE(warm_up_finished());
    EXPECT_EQ(fake.calls().size(), 3u);
}

}  // namespace
}  // namespace quillora::screen
