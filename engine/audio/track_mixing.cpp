#include "engine/audio/track_mixing.h"

#include <algorithm>
#include <cstdlib>

#include "engine/audio/audio_constants.h"
#include "engine/audio/loopback_timeline.h"
#include "engine/audio/mic_alignment.h"
#include "engine/audio/pcm_convert.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

using foundation::_log;

// The microphone is never made into a float track of its own: its blocks are read where they are.
// lb becomes the mix, in place: out[i] = lb[i + lb_drop] * 0.65 + mic[i + mb_drop] * 0.45, the
// shorter side padded with zeros. Reading runs ahead of writing, so the order is safe.
void mix_into_loopback(AudioTrack& lb, const std::vector<PcmBuffer>& mic, std::size_t mic_length,
                       const AlignmentShift& shift) {
    const std::size_t lb_len = lb.size() - shift.lb_drop;
    const std::size_t mb_len = mic_length - shift.mb_drop;
    const std::size_t out_len = std::max(lb_len, mb_len);
    lb.resize(shift.lb_drop + out_len);  // zeros past the loopback's end

    float* out = lb.data();
    const float* from = lb.data() + shift.lb_drop;
    std::size_t i = 0;
    std::size_t skip = shift.mb_drop;
    for (const PcmBuffer& block : mic) {
        if (skip >= block.size()) {
            skip -= block.size();
            continue;
        }
        for (std::size_t k = skip; k < block.size(); ++k, ++i)
            out[i] = from[i] * LOOPBACK_GAIN + pcm16_to_float_sample(block[k]) * MIC_GAIN;
        skip = 0;
    }
    for (; i < out_len; ++i) out[i] = from[i] * LOOPBACK_GAIN + 0.0f * MIC_GAIN;
    lb.resize(out_len);
}

}  // namespace

AudioTrack _mix(const CaptureBuffers& captured) {
    const bool has_lb = !captured.loopback_buf.empty();
    const bool has_mic = !captured.mic_buf.empty();

    if (has_lb && has_mic) {
        const std::size_t mic_length = total_samples(captured.mic_buf);
        // Room for a microphone that runs longer, by up to the largest automatic shift.
        AudioTrack lb = rebuild_loopback_timeline(captured.loopback_buf, captured.loopback_ts, mic_length + SAMPLE_RATE);
        if (lb.size() < static_cast<std::size_t>(SAMPLE_RATE)) {
            _log.warning("_mix: loopback too short (%d samples), using mic only", static_cast<int>(lb.size()));
            return concatenate_to_float(captured.mic_buf);
        }
        const AudioTrack mb_head =
            concatenate_to_float(captured.mic_buf, static_cast<std::size_t>(MIC_SYNC_WINDOW_SEC) * SAMPLE_RATE);
        const AlignmentShift shift = decide_alignment(lb, mb_head, mic_length);
        const auto lb_len = static_cast<long long>(lb.size() - shift.lb_drop);
        const auto mb_len = static_cast<long long>(mic_length - shift.mb_drop);
        if (std::llabs(lb_len - mb_len) > SAMPLE_RATE)
            _log.warning("_mix: length mismatch lb=%lld mic=%lld, padding %s", lb_len, mb_len,
                         mb_len < lb_len ? "mic" : "loopback");
        mix_into_loopback(lb, captured.mic_buf, mic_length, shift);
        return lb;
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
