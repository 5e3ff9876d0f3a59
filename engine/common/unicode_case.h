#pragma once

#include <string>
#include <string_view>

namespace quillora::common {

// The Unicode default lower-case mapping of a UTF-8 text (full mapping, no locale rules).
std::string to_lower_unicode(std::string_view text);
// The Unicode default upper-case mapping of a UTF-8 text (full mapping: "ß" becomes "SS").
std::string to_upper_unicode(std::string_view text);

}  // namespace quillora::common
