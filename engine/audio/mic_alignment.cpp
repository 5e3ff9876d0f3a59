/*
 * Decides how many leading samples to cut from one of two tracks so that they line up.
 * decide_alignment tries the automatic estimate, falls back to the manual setting, caps the result
 * and turns its sign into a cut: positive trims the microphone, negative the loopback. It needs
 * only track heads and lengths, so the decision can be made without whole tracks in memory.
 * _align_streams applies the cut to real tracks.
 */
#include "engine/audio/mic_alignment.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "engine/audio/audio_constants.h"
#include "engine/audio/mic_lag_estimate.h"
#include "engine/common/strprintf.h"
#include "engine/common/text.h"
#include "engine/foundation/log.h"
#include "engine/foundation/settings.h"

namespace quillora::audio {
namespace {

using foundation::_log;

// Beyond this no delay means anything; it also keeps the sample count from overflowing.
constexpr double MAX_MANUAL_MS = 1e12;

std::int64_t integer_from_text(const std::string& raw) {
    std::string text = common::trim(raw);
    // One sign at most: "+5" is 5, "+-5" is no integer.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.erase(0, 1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked before the overflow case, so trailing text rejects even an overlong number: "12 ms"
    // gives 0, not 12.
    if (text.empty() || end != text.data() + text.size()) return 0;
    // Digits beyond 64 bits are still an integer: as large as a delay can be.
    if (ec == std::errc::result_out_of_range) return static_cast<std::int64_t>(text.front() == '-' ? -MAX_MANUAL_MS : MAX_MANUAL_MS);
    if (ec != std::errc()) return 0;
    return std::clamp<std::int64_t>(value, -MAX_MANUAL_MS, MAX_MANUAL_MS);
}

}  // namespace

std::int64_t manual_mic_delay_ms(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        // The library counts unsigned values as integers too; one above the signed range must be
        // capped before the cast or it could turn negative.
        if (value.is_number_unsigned())
            return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), MAX_MANUAL_MS));
        return std::clamp<std::int64_t>(value.get<std::int64_t>(), -MAX_MANUAL_MS, MAX_MANUAL_MS);
    }
    if (value.is_number_float()) {
        const double ms = value.get<double>();
        // A NaN would pass through the clamp, and casting it to an integer is undefined.
        if (!std::isfinite(ms)) return 0;
        return static_cast<std::int64_t>(std::clamp(std::trunc(ms), -MAX_MANUAL_MS, MAX_MANUAL_MS));
    }
    if (value.is_string()) return integer_from_text(value.get<std::string>());
    return 0;
}

AlignmentShift decide_alignment(const TrackHead& lb_head, std::size_t lb_length, const TrackHead& mb_head,
                                std::size_t mb_length) {
    std::int64_t applied = 0;
    std::string source = "none";

    if constexpr (AUTO_SYNC_ENABLED) {
        const MicLagEstimate est = estimate_mic_lag(lb_head, mb_head);
        if (est.confidence >= MIC_SYNC_MIN_CONFIDENCE && est.lag != 0) {
            applied = est.lag;
            source = common::strprintf("auto (conf=%.2f)", est.confidence);
        } else {
            _log.info("_align_streams: auto-sync not confident (lag=%lld, conf=%.3f)", static_cast<long long>(est.lag),
                      est.confidence);
        }
    }

    if (applied == 0) {
        const foundation::Settings settings = foundation::_load_settings();
        const auto it = settings.find("mic_delay_ms");
        const std::int64_t manual_ms = it == settings.end() ? 0 : manual_mic_delay_ms(*it);
        if (manual_ms != 0) {
            // Multiplying first keeps short delays exact: 1 ms at 16 kHz is 16 samples. The limit
            // of 1e12 ms keeps the product near 1.6e16, well inside 64 bits.
            applied = manual_ms * SAMPLE_RATE / 1000;
            source = common::strprintf("manual (%lld ms)", static_cast<long long>(manual_ms));
        }
    }

    // At least one second of the trimmed track stays, and the direction never changes.
    const auto keep = [](std::size_t length) {
        // A track of a second or less yields 0 here, so it is not trimmed.
        return std::max<std::int64_t>(0, static_cast<std::int64_t>(length) - SAMPLE_RATE);
    };
    // A 3 s microphone track at 16 kHz has 48000 samples, so a shift of 80000 is cut to 32000.
    if (applied > 0) applied = std::min(applied, keep(mb_length));
    if (applied < 0) applied = -std::min(-applied, keep(lb_length));

    if (applied != 0)
        _log.info("_align_streams: shifted mic by %lld samples (%.0f ms) via %s", static_cast<long long>(applied),
                  static_cast<double>(applied) * 1000.0 / SAMPLE_RATE, source.c_str());
    AlignmentShift shift;
    if (applied > 0) shift.mb_drop = static_cast<std::size_t>(applied);
    if (applied < 0) shift.lb_drop = static_cast<std::size_t>(-applied);
    return shift;
}

void _align_streams(AudioTrack& lb, AudioTrack& mb) {
    const AlignmentShift shift = decide_alignment(TrackHead::of(lb), lb.size(), TrackHead::of(mb), mb.size());
    // Both offsets stay within their tracks because of the cap in decide_alignment, and at least
    // one of them is 0.
    lb.erase(lb.begin(), lb.begin() + static_cast<std::ptrdiff_t>(shift.lb_drop));
    mb.erase(mb.begin(), mb.begin() + static_cast<std::ptrdiff_t>(shift.mb_drop));
}

}  // namespace quillora::audio
