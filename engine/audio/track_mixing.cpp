#include "engine/audio/track_mixing.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "engine/audio/audio_constants.h"
#include "engine/audio/loopback_timeline.h"
#include "engine/audio/mic_alignment.h"
#include "engine/audio/pcm_convert.h"
#include "engine/audio/pcm_run_cursor.h"
#include "engine/audio/track_allocation.h"
#include "engine/foundation/log.h"
#include "engine/foundation/parallel_for.h"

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

// The mix, written straight from the buffers into out[0, length): out[i] = lb[i] * 0.65 + mic[i] * 0.45,
// both read from their cursors, the shorter side padded with zeros (0.0 * gain, as the sum defines it).
void mix_buffers(PcmRunCursor lb, PcmRunCursor mic, float* out, std::size_t length) {
    std::size_t left = length;
    while (left > 0) {
        const PcmRunCursor::Run a = lb.run();
        const PcmRunCursor::Run b = mic.run();
        std::size_t k = std::min({left, a.length, b.length});
        if (!a.samples || !b.samples) k = std::min(k, SILENCE_RUN);
        weigh_and_add(a.samples ? a.samples : silence(), b.samples ? b.samples : silence(), out, k);
        lb.advance(k);
        mic.advance(k);
        out += k;
        left -= k;
    }
}

// Long mixes are cut into stretches mixed side by side: reading both sides and writing the track
// is bound by memory, which a few cores serve faster than one.
constexpr std::size_t MIX_STRETCH = std::size_t{4} << 20;  // samples
constexpr unsigned MAX_MIX_HELPERS = 3;

void mix_in_stretches(PcmRunCursor lb, PcmRunCursor mic, float* out, std::size_t length) {
    const std::size_t stretches = (length + MIX_STRETCH - 1) / MIX_STRETCH;
    std::vector<std::pair<PcmRunCursor, PcmRunCursor>> starts;
    starts.reserve(stretches);
    for (std::size_t i = 0; i < stretches; ++i) {
        starts.emplace_back(lb, mic);
        lb.advance(MIX_STRETCH);
        mic.advance(MIX_STRETCH);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    foundation::parallel_for(stretches, std::min(MAX_MIX_HELPERS, cores - 1), [&](std::size_t i) {
        const std::size_t from = i * MIX_STRETCH;
        mix_buffers(starts[i].first, starts[i].second, out + from, std::min(MIX_STRETCH, length - from));
    });
}

// Both sides aligned and mixed. The track is claimed once, at the longest the mix can be, before
// anything else: the heads that the lag estimate reads are first made in its memory, and the mix
// then writes over them. The stop thus writes hardly any fresh memory beyond the track itself
// (on virtual machines the first write to fresh memory costs many times the next), and the lag
// estimate runs while the rest of the track's pages are being written.
AudioTrack mix_aligned(const CaptureBuffers& captured, const LoopbackLayout& layout, std::size_t mic_length) {
    const std::size_t head = static_cast<std::size_t>(MIC_SYNC_WINDOW_SEC) * SAMPLE_RATE;
    const std::size_t lb_head = std::min(layout.length, head);
    const std::size_t mb_head = std::min(mic_length, head);
    TrackClaim claim(std::max({layout.length, mic_length, lb_head + mb_head}), lb_head + mb_head);
    const std::span<float> heads = claim.head();
    PcmRunCursor lb(captured.loopback_buf, layout.silences);
    read_samples(lb, heads.data(), lb_head);
    PcmRunCursor mic(captured.mic_buf);
    read_samples(mic, heads.data() + lb_head, mb_head);
    const AlignmentShift shift = decide_alignment(heads.first(lb_head), layout.length, heads.subspan(lb_head, mb_head), mic_length);

    const auto lb_len = static_cast<long long>(layout.length - shift.lb_drop);
    const auto mb_len = static_cast<long long>(mic_length - shift.mb_drop);
    if (std::llabs(lb_len - mb_len) > SAMPLE_RATE)
        _log.warning("_mix: length mismatch lb=%lld mic=%lld, padding %s", lb_len, mb_len,
                     mb_len < lb_len ? "mic" : "loopback");
    AudioTrack out = claim.finish(static_cast<std::size_t>(std::max(lb_len, mb_len)));  // never longer than claimed
    PcmRunCursor lb_from(captured.loopback_buf, layout.silences);
    lb_from.advance(shift.lb_drop);
    PcmRunCursor mic_from(captured.mic_buf);
    mic_from.advance(shift.mb_drop);
    mix_in_stretches(lb_from, mic_from, out.data(), out.size());
    return out;
}

}  // namespace

AudioTrack _mix(const CaptureBuffers& captured) {
    const bool has_lb = !captured.loopback_buf.empty();
    const bool has_mic = !captured.mic_buf.empty();

    if (has_lb && has_mic) {
        // The loopback track is never made on its own: its layout says where each sample comes
        // from, and the mix reads the buffers where they are.
        const std::size_t mic_length = total_samples(captured.mic_buf);
        const LoopbackLayout layout = plan_loopback_timeline(captured.loopback_buf, captured.loopback_ts);
        if (layout.length < static_cast<std::size_t>(SAMPLE_RATE)) {
            _log.warning("_mix: loopback too short (%d samples), using mic only", static_cast<int>(layout.length));
            return concatenate_to_float(captured.mic_buf);
        }
        return mix_aligned(captured, layout, mic_length);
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
