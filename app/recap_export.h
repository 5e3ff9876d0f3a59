#pragma once

#include <filesystem>
#include <string>

namespace quillora::app {

// The recap text with every line break (LF, CR LF or CR) as CR LF.
std::string with_crlf_line_ends(const std::string& text);

// Writes text to path in UTF-8 without a byte-order mark, each line break as CR LF, creating the
// file or replacing its content. Throws std::system_error when it cannot be written.
void write_exported_recap(const std::filesystem::path& path, const std::string& text);

}  // namespace quillora::app
