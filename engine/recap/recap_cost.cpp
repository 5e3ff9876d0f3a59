/*
 * Estimates a recap's price as a per-minute transcription rate plus a flat amount.
 */
#include "engine/recap/recap_cost.h"

#include "engine/common/python_number.h"

namespace quillora::recap {

double estimate_recap_cost_usd(double duration_s) {
    // 600 s gives 10 * 0.006 + 0.03 = 0.09.
    double cost = duration_s / 60.0 * WHISPER_USD_PER_MIN + RECAP_USD_ESTIMATE;
    return common::round_half_even(cost, 2);
}

}  // namespace quillora::recap
