/*
 * Converts between bytes and Base64 text through a 24-bit group, which holds three bytes or four
 * 6-bit values, highest first.
 */
#include "engine/common/base64.h"

#include <array>
#include <cstdint>

namespace quillora::common {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may hold only one or two bytes; n bytes give n + 1 characters and the
        // rest is '='. The single byte "M" (0x4D) makes the group 0x4D0000 and comes out as
        // "TQ==".
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? ALPHABET[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Counts at most two '=' at the end. Any other '=' reaches sextet() and is refused there.
    // Empty text passes through as an empty string, not as nullopt.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        const bool last = i + 4 == text.size();
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v;
            if (last && k >= 4 - padding) v = 0;
            else if ((v = sextet(c)) < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Each '=' takes one byte off the last group: "TQ==" has a padding of 2 and yields one
        // byte, 0x4D.
        const size_t n = last ? 3 - padding : 3;
        for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

}  // namespace quillora::common
