/*
 * Checks how the microphone track is lined up with the loopback track. The estimate is tested
 * first, on seeded noise moved by a known number of samples, with its confidence compared to
 * plainly computed sums. The alignment is then run on whole tracks: it drops samples from the
 * front of the track that is late, by the estimate when that is confident and not zero, otherwise
 * by the delay in the settings file. That file is shared state, so each alignment test writes it
 * before it aligns.
 */
#include "engine/audio/mic_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/audio_constants.h"
#include "engine/audio/mic_lag_estimate.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "tests/support/log_watch.h"
#include "tests/audio/seeded_noise.h"

namespace quillora::audio {
namespace {

using testing::LogWatch;
using testing::seeded_noise;
using testing::shifted;

// Replaces the whole settings file, so nothing of the previous case remains; the mode lets only
// the owner read and write it.
void write_settings(const std::string& json) {
    common::write_file_atomic(foundation::SETTINGS_FILE.string(), json, 0600);
}

// The plain sums of the correlation, for checking the FFT result at one lag.
double direct_correlation(const AudioTrack& a, const AudioTrack& b, long lag) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double sum = 0, ea = 0, eb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ea += (a[i] - ma) * (a[i] - ma);
        eb += (b[i] - mb) * (b[i] - mb);
        // A positive lag pairs a sample of the first track with a later one of the second, which
        // means the second track is late.
        const long j = static_cast<long>(i) + lag;
        if (j >= 0 && j < static_cast<long>(n)) sum += (a[i] - ma) * (b[j] - mb);
    }
    // The energies cover the full length while the sum covers only the overlap, so the result
    // falls as the lag grows. Both tracks must vary, or this divides by zero.
    return sum / std::sqrt(ea * eb);
}

TEST(EstimateMicLag, FindsKnownOffsetsInSeededNoise) {
    const AudioTrack lb = seeded_noise(3 * SAMPLE_RATE, 7);
    // Covers both signs and both ends of the search range, one second either way. At 16000 only
    // 32000 of the 48000 samples overlap, hence the lower bound of 0.6 there.
    for (long lag : {800L, -800L, 0L, 1L, -16000L, 16000L, 4321L}) {
        SCOPED_TRACE(lag);
        const MicLagEstimate est = _estimate_mic_lag(lb, shifted(lb, lag));
        EXPECT_EQ(est.lag, lag);
        EXPECT_NEAR(est.confidence, direct_correlation(lb, shifted(lb, lag), lag), 1e-9);
        EXPECT_GT(est.confidence, std::abs(lag) == 16000 ? 0.6 : 0.95);
    }
}

// 31999 samples are one short of two seconds, and one short track is enough to refuse. A constant
// track has nothing left to correlate once its mean is taken away, whether it is 0 or 0.3.
TEST(EstimateMicLag, AnswersNothingForShortSilentOrUnrelatedTracks) {
    const AudioTrack noise = seeded_noise(3 * SAMPLE_RATE, 1);
    const std::pair<AudioTrack, AudioTrack> none[] = {
        {AudioTrack(31999, 0.1f), AudioTrack(31999, 0.1f)},
        {noise, AudioTrack(31999, 0.1f)},
        {noise, AudioTrack(noise.size(), 0.0f)},
        {AudioTrack(noise.size(), 0.3f), noise},
    };
    for (const auto& [lb, mb] : none) {
        const MicLagEstimate est = _estimate_mic_lag(lb, mb);
        EXPECT_EQ(est.lag, 0);
        EXPECT_EQ(est.confidence, 0.0);
    }
    // An offset beyond one second is not found: whatever wins lies within range, with little confidence.
    const MicLagEstimate far = _estimate_mic_lag(noise, shifted(noise, 20000));
    EXPECT_LE(std::abs(far.lag), 16000);
    EXPECT_LT(far.confidence, MIC_SYNC_MIN_CONFIDENCE);
    // Unrelated noise: low confidence.
    EXPECT_LT(_estimate_mic_lag(noise, seeded_noise(noise.size(), 2)).confidence, MIC_SYNC_MIN_CONFIDENCE);
}

TEST(EstimateMicLag, UsesOnlyTheFirstNinetySeconds) {
    // The lag lies in the first 90 s; what follows is unrelated and would dilute it.
    const std::size_t length = 100 * SAMPLE_RATE;
    const AudioTrack lb = seeded_noise(length, 11);
    AudioTrack mb = shifted(lb, 2500);
    const AudioTrack other = seeded_noise(length, 12);
    std::copy(other.begin() + 90 * SAMPLE_RATE, other.end(), mb.begin() + 90 * SAMPLE_RATE);
    const MicLagEstimate est = _estimate_mic_lag(lb, mb);
    EXPECT_EQ(est.lag, 2500);
    // If the unrelated last 10 s counted, only about nine tenths of the energy would match and the
    // confidence would drop below this bound.
    EXPECT_GT(est.confidence, 0.95);
    // The window is correlated in many blocks that overlap on one side: each sample still counts once.
    const auto head = [](const AudioTrack& t) { return AudioTrack(t.begin(), t.begin() + 90 * SAMPLE_RATE); };
    EXPECT_NEAR(est.confidence, direct_correlation(head(lb), head(mb), 2500), 1e-9);
}

TEST(AlignStreams, ShiftsByAConfidentEstimate) {
    // A manual delay of 250 ms would move the microphone by 4000 samples, so the shift of 800
    // below proves that the estimate goes first.
    write_settings(R"({"mic_delay_ms": 250})");
    const AudioTrack signal = seeded_noise(3 * SAMPLE_RATE, 3);
    {
        LogWatch log;
        AudioTrack lb = signal, mb = shifted(signal, 800);
        _align_streams(lb, mb);
        EXPECT_EQ(lb.size(), signal.size());
        EXPECT_EQ(mb.size(), signal.size() - 800);
        // The front was cut, not the end: the first microphone sample left is the one that belongs
        // to the first loopback sample.
        EXPECT_EQ(mb[0], signal[0]);
        EXPECT_TRUE(log.contains("_align_streams: shifted mic by 800 samples (50 ms) via auto (conf=0.99)"))
            << log.text();
    }
    {
        // A microphone that is early cannot be moved back, so the loopback track loses its first
        // 800 samples instead.
        AudioTrack lb = signal, mb = shifted(signal, -800);
        _align_streams(lb, mb);
        EXPECT_EQ(lb.size(), signal.size() - 800);
        EXPECT_EQ(mb.size(), signal.size());
        EXPECT_EQ(lb[0], signal[800]);
    }
}

TEST(AlignStreams, FallsBackToTheManualDelay) {
    struct Case {
        const char* settings;
        // Samples cut from the front of each track; a positive delay cuts the microphone, a
        // negative one the loopback.
        std::size_t lb_dropped, mb_dropped;
        // Null means that no shift may be logged at all.
        const char* logged;
    };
    // One millisecond is 16 samples. Fractions are cut off, so 12.9 gives 12 * 16 = 192; true
    // counts as 1; text may have spaces and one sign, so " +7 " gives 112 and "+-5" gives nothing.
    // Numbers too large for an integer keep their sign and run into the same limit as 100000: a
    // track of 5 s can lose 4 s, or 64000 samples. Unusable values and unreadable settings mean no
    // delay.
    const Case cases[] = {
        {R"({"mic_delay_ms": 250})", 0, 4000, "shifted mic by 4000 samples (250 ms) via manual (250 ms)"},
        {R"({"mic_delay_ms": -120})", 1920, 0, "shifted mic by -1920 samples (-120 ms) via manual (-120 ms)"},
        {R"({"mic_delay_ms": 12.9})", 0, 192, "via manual (12 ms)"},
        {R"({"mic_delay_ms": "250"})", 0, 4000, "via manual (250 ms)"},
        {R"({"mic_delay_ms": true})", 0, 16, "via manual (1 ms)"},
        {R"({"mic_delay_ms": "abc"})", 0, 0, nullptr},
        {R"({"mic_delay_ms": "+-5"})", 0, 0, nullptr},
        {R"({"mic_delay_ms": " +7 "})", 0, 112, "via manual (7 ms)"},
        {R"({"mic_delay_ms": "99999999999999999999"})", 0, 5 * SAMPLE_RATE - SAMPLE_RATE, "shifted mic by 64000 samples"},
        {R"({"mic_delay_ms": "-99999999999999999999"})", 5 * SAMPLE_RATE - SAMPLE_RATE, 0, "shifted mic by -64000 samples"},
        {R"({"mic_delay_ms": null})", 0, 0, nullptr},
        {R"({"mic_delay_ms": [5]})", 0, 0, nullptr},
        {R"({})", 0, 0, nullptr},
        {"not json at all", 0, 0, nullptr},
        {R"({"mic_delay_ms": 100000})", 0, 5 * SAMPLE_RATE - SAMPLE_RATE, "shifted mic by 64000 samples"},
    };
    const AudioTrack signal = seeded_noise(5 * SAMPLE_RATE, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        write_settings(c.settings);
        LogWatch log;
        // Identical tracks: lag 0 with confidence 1, which is not applied.
        AudioTrack lb = signal, mb = signal;
        _align_streams(lb, mb);
        EXPECT_TRUE(log.contains("_align_streams: auto-sync not confident (lag=0, conf=1.000)")) << log.text();
        EXPECT_EQ(lb.size(), signal.size() - c.lb_dropped);
        EXPECT_EQ(mb.size(), signal.size() - c.mb_dropped);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("shifted mic")) << log.text();
        }
    }
}

// The microphone track is exactly one second long, so none of the 4000 samples asked for can go,
// and a shift cut down to zero is not logged.
TEST(AlignStreams, KeepsAtLeastOneSecondOfTheTrimmedTrack) {
    write_settings(R"({"mic_delay_ms": 250})");
    LogWatch log;
    AudioTrack lb(2 * SAMPLE_RATE, 0.0f), mb(SAMPLE_RATE, 0.1f);
    _align_streams(lb, mb);
    EXPECT_EQ(mb.size(), static_cast<std::size_t>(SAMPLE_RATE));
    EXPECT_TRUE(log.contains("auto-sync not confident (lag=0, conf=0.000)"));
    EXPECT_FALSE(log.contains("shifted mic"));

    write_settings(R"({"mic_delay_ms": -5000})");
    // The delay of -5000 ms asks for 80000 samples, but only the 300 beyond one second may be
    // dropped.
    AudioTrack lb2(SAMPLE_RATE + 300, 0.1f), mb2(SAMPLE_RATE, 0.1f);
    _align_streams(lb2, mb2);
    EXPECT_EQ(lb2.size(), static_cast<std::size_t>(SAMPLE_RATE));
}

}  // namespace
}  // namespace quillora::audio
