#include "engine/common/python_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillora::common {

double round_half_even(double x, int ndigits) {
    // Python's limits: beyond them the value is already exact, or rounds to zero.
    if (!std::isfinite(x) || x == 0.0 || ndigits > 323) return x;
    if (ndigits < -308) return 0.0 * x;
    if (ndigits == 0) {
        // To a whole number the exact answer needs no decimal digits: the nearest integer, an exact tie
        // (x minus its whole part is exact) going to the even one, as twice the nearest of x / 2.
        return std::fabs(x - std::trunc(x)) == 0.5 ? 2.0 * std::round(x / 2.0) : std::round(x);
    }

    // The exact decimal expansion of x (every double has at most 1074 fractional digits), rounded
    // by hand at the wanted place, ties to even, as Python's correctly rounded dtoa does.
    // to_chars and from_chars, unlike printf and strtod, keep the decimal point in every locale.
    char text[1500];
    const auto written = std::to_chars(text, text + sizeof text, std::fabs(x), std::chars_format::fixed, 1100);
    std::string digits;
    size_t int_digits = 0;
    for (const char* p = text; p != written.ptr; ++p) {
        if (*p == '.') int_digits = digits.size();
        else digits.push_back(*p);
    }
    const long cut = static_cast<long>(int_digits) + ndigits;  // how many leading digits stay
    std::string kept;
    bool round_up = false;
    if (cut >= 0) {
        kept = digits.substr(0, static_cast<size_t>(cut));
        const char next = static_cast<size_t>(cut) < digits.size() ? digits[static_cast<size_t>(cut)] : '0';
        const bool rest_nonzero =
            static_cast<size_t>(cut) + 1 < digits.size() &&
            digits.find_first_not_of('0', static_cast<size_t>(cut) + 1) != std::string::npos;
        const bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
        round_up = next > '5' || (next == '5' && (rest_nonzero || last_odd));
    }
    if (kept.empty()) kept = "0";
    if (round_up) {
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(kept.begin(), '1');
        else ++kept[i - 1];
    }
    const std::string decimal = (x < 0 ? "-" : "") + kept + "e" + std::to_string(-ndigits);
    double rounded = 0.0;
    const auto read = std::from_chars(decimal.data(), decimal.data() + decimal.size(), rounded);
    if (read.ec == std::errc::result_out_of_range) return std::copysign(HUGE_VAL, x);  // rounded past the largest double
    return rounded;
}

std::string python_float_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

    // The shortest digits that read back as x, and where the decimal point falls among them.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    const int decpt = exponent + 1;

    std::string out = negative ? "-" : "";
    if (decpt <= -4 || decpt > 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp_text[16];
        std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp_text;
    } else if (decpt <= 0) {
        out += "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
        out += digits + std::string(static_cast<size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(decpt)) + "." + digits.substr(static_cast<size_t>(decpt));
    }
    return out;
}

}  // namespace quillora::common
