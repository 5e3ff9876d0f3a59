#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace quillora::app {

// A page or settings value read as a whole number: an integer as it is, a number with a fraction cut
// toward zero, true and false as 1 and 0, a text that spells a whole decimal number (optional sign,
// blanks around it) parsed. Answers none for anything else: null, lists, maps, other texts,
// infinities and NaN, and any value outside the range of a 64-bit integer (so 1e300 never reaches an
// integer conversion).
std::optional<long long> whole_number(const nlohmann::ordered_json& value);

}  // namespace quillora::app
