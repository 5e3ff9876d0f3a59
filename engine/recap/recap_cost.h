#pragma once

namespace quillora::recap {

inline constexpr double WHISPER_USD_PER_MIN = 0.006;
inline constexpr double RECAP_USD_ESTIMATE = 0.03;

// What transcribing and recapping duration_s seconds of audio costs, in US dollars rounded to the
// cent (halfway values of the exact double go to the even cent).
double estimate_recap_cost_usd(double duration_s);

}  // namespace quillora::recap
