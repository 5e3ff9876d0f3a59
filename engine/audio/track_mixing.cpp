#include "engine/audio/track_mixing.h"

#include <algorithm>

#include "engine/audio/audio_constants.h"
#include "engine/audio/loopback_timeline.h"
#include "engine/audio/mic_alignment.h"
#include "engine/foundation/log.h"

namespace quillora::audio {
namespace {

using foundation::_log;

// Mixes into the longer track, so that the shorter one is padded with zeros without a copy.
AudioTrack mix_padded(AudioTrack lb, AudioTrack mb) {
    const bool lb_longer = lb.size() >= mb.size();
    AudioTrack& longer = lb_longer ? lb : mb;
    const AudioTrack& shorter = lb_longer ? mb : lb;
    const float longer_gain = lb_longer ? LOOPBACK_GAIN : MIC_GAIN;
    const float shorter_gain = lb_longer ? MIC_GAIN : LOOPBACK_GAIN;
    for (std::size_t i = 0; i < longer.size(); ++i) {
        const float other = i < shorter.size() ? shorter[i] : 0.0f;
        longer[i] = longer[i] * longer_gain + other * shorter_gain;
    }
    return std::move(longer);
}

}  // namespace

AudioTrack _mix(const CaptureBuffers& captured) {
    const bool has_lb = !captured.loopback_buf.empty();
    const bool has_mic = !captured.mic_buf.empty();

    if (has_lb && has_mic) {
        AudioTrack lb = _rebuild_loopback_timeline(captured.loopback_buf, captured.loopback_ts);
        AudioTrack mb = concatenate_to_float(captured.mic_buf);
        if (lb.size() < static_cast<std::size_t>(SAMPLE_RATE)) {
            _log.warning("_mix: loopback too short (%d samples), using mic only", static_cast<int>(lb.size()));
            return mb;
        }
        _align_streams(lb, mb);
        const auto lb_len = static_cast<long long>(lb.size());
        const auto mb_len = static_cast<long long>(mb.size());
        if (std::llabs(lb_len - mb_len) > SAMPLE_RATE)
            _log.warning("_mix: length mismatch lb=%lld mic=%lld, padding %s", lb_len, mb_len,
                         mb_len < lb_len ? "mic" : "loopback");
        return mix_padded(std::move(lb), std::move(mb));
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
