/*
 * Walks UTF-8 text character by character to cut it into lines, squeeze its white space or take
 * its beginning. Step lengths come from the lead byte alone, so malformed text still moves the
 * walk on. Splitting only repeats the one-line reader, with pos as the sole state between calls.
 */
#include "engine/common/text_pieces.h"

#include <algorithm>

#include "engine/common/text.h"

namespace quillora::common {

namespace {

// Byte length of the character that starts at text[i]; a stray byte counts as one character.
std::size_t char_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A character cut off by the end of the text is clamped, so callers never step past it.
    return std::min(len, text.size() - i);
}

// Answers the byte length of the line break at text[i], or 0.
std::size_t line_break_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Beyond ASCII, only marks starting with C2 or E2 break a line, so other bytes leave early.
    if ((lead >= 0x20 && lead < 0x80) || (lead >= 0x80 && lead != 0xC2 && lead != 0xE2)) return 0;  // the common case
    switch (text[i]) {
        // compare stops at the end of the text, so a final lone CR gives 1.
        case '\r': return text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        case '\n': case '\v': case '\f': case '\x1c': case '\x1d': case '\x1e': return 1;
        default: break;
    }
    for (std::string_view mark : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (text.compare(i, mark.size(), mark) == 0) return mark.size();
    return 0;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (const std::optional<std::string_view> line = next_line(text, pos)) lines.emplace_back(*line);
    return lines;
}

std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const std::size_t start = pos;
    for (std::size_t i = start; i < text.size();) {
        if (const std::size_t brk = line_break_length(text, i)) {
            pos = i + brk;
            return text.substr(start, i - start);
        }
        i += char_length(text, i);
    }
    // The last line has no break. For "a\n" pos already reached the end with the first line, so no
    // empty line follows.
    pos = text.size();
    return text.substr(start);
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        std::string_view ch = text.substr(i, char_length(text, i));
        i += ch.size();
        // A single character trims to nothing exactly when it is white space; a stray byte is
        // kept.
        if (trim(ch).empty()) {
            // The space is owed, not written: leading white space owes none and trailing white
            // space is never paid, so " a  b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += ch;
    }
    return out;
}

std::string utf8_first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    // Stops at whichever comes first, the end of the text or the count, and never splits a whole
    // character.
    for (; end < text.size() && count > 0; --count) end += char_length(text, end);
    return std::string(text.substr(0, end));
}

}  // namespace quillora::common
