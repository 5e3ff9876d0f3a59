#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::common {

// Standard Base64 (A-Z a-z 0-9 + /, padded with '='), on one line.
std::string base64_encode(std::string_view bytes);

// Strict reading: a length that is a multiple of four, only that alphabet, '=' only as the last one
// or two characters. Anything else answers nothing.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace quillora::common
