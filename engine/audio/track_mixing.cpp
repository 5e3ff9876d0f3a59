#include "engine/audio/track_mixing.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "engine/audio/audio_constants.h"
#include "engine/audio/loopback_timeline.h"
#include "engine/audio/mic_alignment.h"
#include "engine/audio/pcm_convert.h"
#include "engine/audio/pcm_run_cursor.h"
#include "engine/audio/track_allocation.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

using foundation::_log;

// Silence is read from a stretch of zeros, so that one loop serves samples and silence alike.
constexpr std::size_t SILENCE_RUN = 4096;
const std::int16_t* silence() {
    static const std::array<std::int16_t, SILENCE_RUN> zeros{};
    return zeros.data();
}

void weigh_and_add(const std::int16_t* lb, const std::int16_t* mic, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = pcm16_to_float_sample(lb[i]) * LOOPBACK_GAIN + pcm16_to_float_sample(mic[i]) * MIC_GAIN;
}

// The mix, written once straight from the buffers: out[i] = lb[i] * 0.65 + mic[i] * 0.45, both
// read from their cursors, the shorter side padded with zeros (0.0 * gain, as the sum defines it).
AudioTrack mix_buffers(PcmRunCursor lb, PcmRunCursor mic, std::size_t length) {
    AudioTrack out = zeroed_track(length);
    float* at = out.data();
    std::size_t left = length;
    while (left > 0) {
        const PcmRunCursor::Run a = lb.run();
        const PcmRunCursor::Run b = mic.run();
        std::size_t k = std::min({left, a.length, b.length});
        if (!a.samples || !b.samples) k = std::min(k, SILENCE_RUN);
        weigh_and_add(a.samples ? a.samples : silence(), b.samples ? b.samples : silence(), at, k);
        lb.advance(k);
        mic.advance(k);
        at += k;
        left -= k;
    }
    return out;
}

}  // namespace

AudioTrack _mix(const CaptureBuffers& captured) {
    const bool has_lb = !captured.loopback_buf.empty();
    const bool has_mic = !captured.mic_buf.empty();

    if (has_lb && has_mic) {
        // The loopback track is never made on its own: its layout says where each sample comes
        // from, the heads feed the lag estimate, and the mix reads the buffers where they are.
        const std::size_t mic_length = total_samples(captured.mic_buf);
        const LoopbackLayout layout = plan_loopback_timeline(captured.loopback_buf, captured.loopback_ts);
        if (layout.length < static_cast<std::size_t>(SAMPLE_RATE)) {
            _log.warning("_mix: loopback too short (%d samples), using mic only", static_cast<int>(layout.length));
            return concatenate_to_float(captured.mic_buf);
        }
        const std::size_t head = static_cast<std::size_t>(MIC_SYNC_WINDOW_SEC) * SAMPLE_RATE;
        AlignmentShift shift;
        {
            PcmRunCursor lb(captured.loopback_buf, layout.silences);
            const AudioTrack lb_head = read_track(lb, std::min(layout.length, head));
            const AudioTrack mb_head = concatenate_to_float(captured.mic_buf, head);
            shift = decide_alignment(lb_head, layout.length, mb_head, mic_length);
        }
        const auto lb_len = static_cast<long long>(layout.length - shift.lb_drop);
        const auto mb_len = static_cast<long long>(mic_length - shift.mb_drop);
        if (std::llabs(lb_len - mb_len) > SAMPLE_RATE)
            _log.warning("_mix: length mismatch lb=%lld mic=%lld, padding %s", lb_len, mb_len,
                         mb_len < lb_len ? "mic" : "loopback");
        PcmRunCursor lb(captured.loopback_buf, layout.silences);
        lb.advance(shift.lb_drop);
        PcmRunCursor mic(captured.mic_buf);
        mic.advance(shift.mb_drop);
        return mix_buffers(lb, mic, static_cast<std::size_t>(std::max(lb_len, mb_len)));
    }
    if (has_lb) {
        AudioTrack lb = _rebuild_loopback_timeline(captured.loopback_buf, captured.loopback_ts);
        if (lb.size() < static_cast<std::size_t>(SAMPLE_RATE)) {
            _log.warning("_mix: loopback-only but too short (%d samples)", static_cast<int>(lb.size()));
            return {};
        }
        return lb;
    }
    if (has_mic) return concatenate_to_float(captured.mic_buf);
    return {};
}

}  // namespace quillora::audio
