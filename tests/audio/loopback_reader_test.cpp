/*
 * Runs the loopback reader on its own thread against a scripted stream and a clock the test moves,
 * then checks what it stores, stamps, measures and logs; the resampler and the pause timeline are
 * first checked alone. A test starts the rig, sets the clock, adds steps and waits until they are
 * drained before it moves the clock again, so each read has a known time. The stored buffers reach
 * the test only through the hand-over, which the rig does in finish().
 */
#include "engine/audio/loopback_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/audio/loopback_resampler.h"
#include "engine/audio/pause_timeline.h"
#include "tests/audio/fake_loopback_stream.h"
#include "tests/support/eventually.h"
#include "tests/support/log_watch.h"

namespace quillora::audio {
namespace {

using testing::FakeLoopbackStream;
using testing::LogWatch;
using Fill = FakeLoopbackStream::Fill;
using Fail = FakeLoopbackStream::Fail;

// Output lengths vary because the fraction left by one read carries into the next. At 48000 Hz a
// read of 512 should give 170.67 samples: the running totals 170.67, 341.33 and 512 round to 171,
// 341 and 512, hence 171, 170, 171. At 44100 Hz eight reads give 1486 samples for an exact
// 1486.08.
TEST(LoopbackResampler, KeepsTheExactRateRatio) {
    const std::pair<int, std::vector<std::size_t>> cases[] = {
        {16000, {512, 512, 512}},
        {48000, {171, 170, 171, 171, 170, 171}},
        {44100, {186, 186, 185, 186, 186, 186, 185, 186}},
    };
    for (const auto& [rate, lengths] : cases) {
        // One resampler serves all reads of a rate; a new one for each read would lose the carried
        // fraction.
        LoopbackResampler r(rate);
        std::vector<std::size_t> got;
        for (std::size_t i = 0; i < lengths.size(); ++i) got.push_back(r.process(AudioTrack(512, 0.1f)).size());
        EXPECT_EQ(got, lengths) << rate;
    }
}

// A pause that the instant falls into counts only up to that instant: for 10 to 15, asking at 12
// gives 2 and at 17 gives 5. Adding 20 to 21.5 makes 6.5 at 30.
TEST(PauseTimeline, CountsOnlyClosedPauseTimeBeforeAnInstant) {
    PauseTimeline p;
    p.resume(1.0);  // no pause: only clears the flag
    EXPECT_TRUE(p.intervals().empty());
    p.pause(10.0);
    EXPECT_TRUE(p.is_paused());
    EXPECT_EQ(p._paused_seconds_before(17.0), 0.0);  // still open
    p.resume(15.0);
    EXPECT_FALSE(p.is_paused());
    EXPECT_EQ(p._paused_seconds_before(17.0), 5.0);
    EXPECT_EQ(p._paused_seconds_before(12.0), 2.0);
    EXPECT_EQ(p._paused_seconds_before(5.0), 0.0);
    p.pause(20.0);
    p.resume(21.5);
    EXPECT_EQ(p._paused_seconds_before(30.0), 6.5);
}

// A reader on a fake stream, with a clock the test moves.
struct ReaderRig {
    explicit ReaderRig(int channels = 1, int rate = 16000)
        : stream(std::make_shared<FakeLoopbackStream>()), pauses(std::make_shared<PauseTimeline>()),
          figures(std::make_shared<LiveFigures>()),
          reader(std::make_shared<LoopbackReader>(stream, channels, rate, 512, pauses, figures,
                                                  [c = clock] { return c->load(); })) {}
    // A reader that never ends must not take the test program down with a joinable thread; the clock is
    // shared so that a detached reader never reads a destroyed rig.
    ~ReaderRig() {
        // Nothing is left to do when the thread never started or finish() has joined it.
        if (!thread.joinable()) return;
        reader->request_stop();
        // A read on an empty script wakes only when the stream stops, so the request alone would
        // leave the reader blocked. The request comes first so that it is already set when the
        // read returns.
        stream->stop();
        if (reader->wait_finished(std::chrono::seconds(5))) thread.join();
        else thread.detach();
    }
    // Starts the reader and waits until it has taken its origin from the clock; bounded so that a
    // broken reader fails the test instead of hanging CI.
    ::testing::AssertionResult start() {
        // The thread holds its own share of the reader, which therefore outlives the rig if the
        // thread is detached.
        thread = std::thread([r = reader] { r->run(); });
        if (!testing::eventually([this] { return figures->origin().has_value(); }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(1)))
            return ::testing::AssertionFailure() << "the loopback reader took no clock origin within 30 s";
        return ::testing::AssertionSuccess();
    }
    // Ends the reader and collects its results; buffers and ts are empty until this has run.
    void finish() {
        reader->request_stop();
        stream->stop();
        EXPECT_TRUE(reader->wait_finished(std::chrono::seconds(5)));
        thread.join();
        reader->hand_over(buffers, ts);
    }
    // Declared before the reader because members are initialised in this order and the reader's
    // clock function copies this pointer. Starts at 100, which becomes the origin when a test
    // leaves it alone until start() returns.
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(100.0);
    std::atomic<double>& now = *clock;
    std::shared_ptr<FakeLoopbackStream> stream;
    std::shared_ptr<PauseTimeline> pauses;
    std::shared_ptr<LiveFigures> figures;
    std::shared_ptr<LoopbackReader> reader;
    std::thread thread;
    std::vector<PcmBuffer> buffers;
    std::vector<double> ts;
};

// A stamp is the clock minus the origin minus the closed pauses before it: 101 - 100 = 1 for the
// first read, and 117 - 100 - 5 = 12 for the last.
TEST(LoopbackReader, StampsReadsOnTheTimelineWithoutPauses) {
    ReaderRig rig;
    ASSERT_TRUE(rig.start());
    rig.now = 101.0;
    rig.stream->add(Fill{1000});
    rig.stream->wait_drained();
    EXPECT_EQ(rig.figures->origin(), 100.0);

    rig.pauses->pause(110.0);
    rig.now = 112.0;
    rig.stream->add(Fill{2000});  // read during the pause: dropped
    rig.stream->wait_drained();
    rig.pauses->resume(115.0);
    rig.now = 117.0;
    rig.stream->add(Fill{3000});
    rig.stream->wait_drained();
    rig.finish();

    ASSERT_EQ(rig.buffers.size(), 2u);
    EXPECT_EQ(rig.buffers[0], PcmBuffer(512, 999));  // 1000/32768 * 32767, truncated
    EXPECT_EQ(rig.buffers[1], PcmBuffer(512, 2999));
    EXPECT_EQ(rig.ts, (std::vector<double>{1.0, 12.0}));
    // The level is taken on the float scale, so it is not reduced by the 32767 factor of the
    // stored samples.
    EXPECT_FLOAT_EQ(rig.figures->level_lb.load(), 3000 / 32768.0f);
}

// Three stereo reads of 512 frames at 48000 Hz become 171 + 170 + 171 = 512 mono samples. The
// value -16384 is -0.5 as a float, and -0.5 * 32767 = -16383.5 is cut towards zero to -16383. The
// level is a magnitude, so it is positive.
TEST(LoopbackReader, MixesChannelsBeforeResamplingAndMeasuresTheMonoPeak) {
    ReaderRig rig(2, 48000);
    ASSERT_TRUE(rig.start());
    // Fill gives both channels the same value, so the mean equals it; the interpolation keeps it.
    rig.stream->add(Fill{-16384}, 3);
    rig.stream->wait_drained();
    rig.finish();
    ASSERT_EQ(rig.buffers.size(), 3u);
    EXPECT_EQ(rig.buffers[0].size() + rig.buffers[1].size() + rig.buffers[2].size(), 512u);
    EXPECT_EQ(rig.buffers[0][0], -16383);
    EXPECT_FLOAT_EQ(rig.figures->level_lb.load(), 0.5f);
}

// A good read sets the count of failures back to zero: 98 failures in two runs of 49 do not end
// the reader, while 50 in a row do.
TEST(LoopbackReader, GoesOnAfter49FailuresAndEndsAtThe50th) {
    LogWatch log;
    {
        ReaderRig rig;
        rig.stream->add(Fail{"device busy"}, 49);
        rig.stream->add(Fill{10});
        rig.stream->add(Fail{"device busy"}, 49);
        rig.stream->add(Fill{20});
        ASSERT_TRUE(rig.start());
        rig.stream->wait_drained();
        // The wait has to time out here, since the reader is still alive and blocked in its next
        // read.
        EXPECT_FALSE(rig.reader->wait_finished(std::chrono::milliseconds(50)));
        rig.finish();
        EXPECT_EQ(rig.buffers.size(), 2u);
        EXPECT_TRUE(log.contains("[loopback] read error #49: device busy"));
        // Has to be checked before the second block, which writes its own error #50 to the same
        // watched log.
        EXPECT_FALSE(log.contains("#50"));
    }
    {
        ReaderRig rig;
        rig.stream->add(Fail{"gone"}, 50);
        rig.stream->add(Fill{10});
        ASSERT_TRUE(rig.start());
        EXPECT_TRUE(rig.reader->wait_finished(std::chrono::seconds(10)));
        // Failed reads count too, so 50 means that the good step behind them was never taken.
        EXPECT_EQ(rig.stream->reads(), 50);
        rig.finish();
        EXPECT_TRUE(rig.buffers.empty());
        EXPECT_TRUE(log.contains("[loopback] read error #50: gone"));
        EXPECT_TRUE(log.contains("[loopback] too many consecutive errors, stopping capture"));
    }
}

TEST(LoopbackReader, AppendsNothingAfterTheHandOver) {
    ReaderRig rig;
    ASSERT_TRUE(rig.start());
    rig.stream->add(Fill{5}, 3);
    // Without this wait the hand-over could come before all three reads are stored.
    rig.stream->wait_drained();
    std::vector<PcmBuffer> buffers;
    std::vector<double> ts;
    rig.reader->hand_over(buffers, ts);  // as a stop that gave up waiting does
    rig.stream->add(Fill{6}, 3);
    // The stream has not been stopped yet, so the reader must end by itself once its buffers are
    // handed over.
    EXPECT_TRUE(rig.reader->wait_finished(std::chrono::seconds(5)));
    rig.finish();
    EXPECT_EQ(buffers.size(), 3u);
    EXPECT_TRUE(rig.buffers.empty());
}

}  // namespace
}  // namespace quillora::audio
