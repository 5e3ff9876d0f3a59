#pragma once

#include <string>
#include <string_view>

namespace quillora::common {

bool is_valid_utf8(std::string_view s);
std::string trim(std::string_view s);                   // ASCII and Unicode white space at both ends
std::string read_text_file(const std::string& path);    // throws std::runtime_error; strips a UTF-8 BOM
std::string normalize_newlines(std::string_view s);     // CR LF and lone CR become LF
// Writes text atomically: a temporary file in the same folder, then rename. Throws on failure.
void write_file_atomic(const std::string& path, std::string_view content, unsigned mode = 0644);

// Python's round(x, ndigits): the nearest value with ties to even, on x's exact binary value.
double round_half_even(double x, int ndigits = 0);

// Python's repr of a float ("0.1", "1.0", "1e-05"), for texts that must read as the original did.
std::string python_float_repr(double x);

}  // namespace quillora::common
