#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::common {

// The lines of a text, split as Python's str.splitlines() does: at LF, CR, CR LF, VT, FF, FS, GS,
// RS, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR; no line ends are kept, no empty last line.
std::vector<std::string> split_lines(std::string_view text);

// The same lines one at a time, for a reader that may stop early: the line that starts at pos (a view
// into text), with pos moved past its line end; nothing once pos has reached the end of text.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos);

// Every run of white space (as trim removes it) turned into one space, none left at either end.
std::string collapse_whitespace(std::string_view text);

// The first count characters (code points) of UTF-8 text.
std::string utf8_first_chars(std::string_view text, std::size_t count);

}  // namespace quillora::common
