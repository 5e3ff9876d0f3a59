/*
 * Picks the quote character first, then builds the quoted text in one pass over the bytes.
 */
#include "engine/common/python_repr.h"

#include <cstdio>

namespace quillora::common {

std::string python_str_repr(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // A text holding both kinds stays in single quotes, and the loop then escapes its single ones.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (const char ch : s) {
        // Where char is signed, byte 0xc3 would be negative and pass the < 0x20 test below.
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

}  // namespace quillora::common
