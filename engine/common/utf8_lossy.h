#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::common {

// bytes as valid UTF-8: every byte that does not start a well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The last count characters (code points) of valid UTF-8 text.
std::string utf8_last_chars(std::string_view text, std::size_t count);

// The whole lines ("\n" or "\r" ends one) at the end of valid UTF-8 text that fit in count
// characters, so that no line is cut mid-word; the last line's last count characters when even that
// line alone is longer.
std::string utf8_last_lines(std::string_view text, std::size_t count);

// A whole file read as UTF-8 with undecodable bytes replaced. Throws std::runtime_error when it
// cannot be read.
std::string read_file_lossy(const std::filesystem::path& path);

}  // namespace quillora::common
