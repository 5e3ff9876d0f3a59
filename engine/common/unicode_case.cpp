#include "engine/common/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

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

}  // namespace

std::string to_lower_unicode(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string to_upper_unicode(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

}  // namespace quillora::common
