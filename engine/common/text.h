#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::common {

bool is_valid_utf8(std::string_view s);
// The number of characters (code points) of UTF-8 text: the bytes that begin one.
std::size_t utf8_length(std::string_view s);
std::string trim(std::string_view s);                   // ASCII and Unicode white space at both ends
std::string read_text_file(const std::string& path);    // throws std::runtime_error; strips a UTF-8 BOM
// Reads a regular file of at most max_bytes as text (a UTF-8 BOM stripped), never blocking on it and
// reading no further once it is larger. Throws std::runtime_error when the file is missing or
// unreadable, is no regular file once links are followed (a FIFO, a device, a folder) or is larger.
std::string read_small_text_file(const std::string& path, std::size_t max_bytes);
// The whole content of a file as it is, read with one system call per block; throws
// std::system_error (naming the path) when it cannot be opened or read.
std::string read_file_bytes(const std::filesystem::path& path);
// The same for a file already open for reading (the caller keeps it), from where it stands; name
// stands for the file in the error.
std::string read_open_file(int fd, std::string_view name);
std::string normalize_newlines(std::string_view s);     // CR LF and lone CR become LF
// Writes text atomically: a file in the making beside it (partial_file.h), then rename. Throws
// std::system_error on failure, leaving the earlier file as it was.
void write_file_atomic(const std::string& path, std::string_view content, unsigned mode = 0644);

}  // namespace quillora::common
