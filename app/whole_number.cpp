/*
 * Converts a JSON value by testing its type in turn, with a range check ahead of each cast that
 * could overflow. Texts go to a parser that strips blanks and one sign, then wants digits up to
 * the end.
 */
#include "app/whole_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace quillora::app {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<long long> parse_whole_text(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses a lone sign and a second one, as in "+-5".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Parsing stops at the first character that is no digit, so "12.5" ends early and is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (negative) {
        // The negative side reaches one further: 2^63 is returned as min() directly, because it
        // does not fit a long long before negation.
        if (magnitude > max + 1) return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<long long>(magnitude);
}

}  // namespace

std::optional<long long> whole_number(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer(), which is true for unsigned values as well and would skip
    // this range check.
    if (value.is_number_unsigned()) {
        const auto n = value.get<unsigned long long>();
        if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(n);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        // Cutting comes first: -2.7 gives -2. Infinity and NaN stay as they are and fail the test
        // below.
        const double d = std::trunc(value.get<double>());
        // 2^63 is exact as a double; everything in [-2^63, 2^63) converts without overflow.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(d) || d < -limit || d >= limit) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (value.is_string()) return parse_whole_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace quillora::app
