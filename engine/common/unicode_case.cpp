#include "engine/common/unicode_case.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include "engine/common/utf8_sequence.h"

namespace quillora::common {

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& unicode) {
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string lower_with_icu(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

// The only characters whose full lower-case mapping in the root locale is not their simple one:
// U+0130 (two code points) and U+03A3 (a final sigma depends on its neighbours).
constexpr char32_t DOTTED_CAPITAL_I = 0x130;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    // Character by character with the simple mapping, which equals the full one for everything but
    // the two characters above; a text holding one of them, or invalid UTF-8, goes to ICU whole.
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        if (const std::size_t run = ascii_run_length(text, static_cast<std::size_t>(i))) {
            const std::size_t at = out.size();
            out.append(text.data() + i, run);
            for (char* c = out.data() + at; c != out.data() + out.size(); ++c)
                if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
            i += static_cast<std::int32_t>(run);
            continue;
        }
        UChar32 cp = 0;
        U8_NEXT(bytes, i, length, cp);
        if (cp < 0 || cp == DOTTED_CAPITAL_I || cp == CAPITAL_SIGMA) return lower_with_icu(text);
        const UChar32 lower = u_tolower(cp);
        char encoded[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(encoded, n, lower);
        out.append(encoded, static_cast<std::size_t>(n));
    }
    return out;
}

std::string to_upper_unicode(std::string_view text) {
    if (ascii_run_length(text, 0) == text.size()) {  // the usual heading: no call into ICU
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot()));
}

}  // namespace quillora::common
