#pragma once

#include <cstddef>
#include <string_view>

namespace quillora::common {

// Decodes the UTF-8 sequence that starts at s[i] (i < s.size()). Answers its byte length, or 0 when
// no well-formed sequence starts there (stray or cut-off byte, overlong form, surrogate, beyond
// U+10FFFF); cp, when given, receives the code point of a well-formed one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// How many bytes from s[i] on are ASCII, up to the first that is not or the end; read a word at a time,
// as most text is ASCII.
std::size_t ascii_run_length(std::string_view s, std::size_t i);

}  // namespace quillora::common
