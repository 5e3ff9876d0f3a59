/*
 * Decodes and checks UTF-8 one sequence at a time, and measures ASCII runs. The lead byte settles
 * the length and the first bits, continuation bytes add six bits each, and the finished value is
 * tested for what the lead could not rule out.
 */
#include "engine/common/utf8_sequence.h"

#include <cstdint>
#include <cstring>

namespace quillora::common {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t len;
    char32_t value;
    if (lead < 0x80) {
        if (cp) *cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Two-byte overlong forms need no test, as the leads C0 and C1 were refused above.
    const bool overlong = (len == 3 && value < 0x800) || (len == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) return 0;
    if (cp) *cp = value;
    return len;
}

std::size_t ascii_run_length(std::string_view s, std::size_t i) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    std::size_t end = i;
    for (std::uint64_t word; end + sizeof word <= s.size(); end += sizeof word) {
        // Copied, because s.data() + end need not be aligned for a word.
        std::memcpy(&word, s.data() + end, sizeof word);
        // The byte loop below finds the exact place inside this word.
        if (word & HIGH_BITS) break;
    }
    while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
    return end - i;
}

}  // namespace quillora::common
