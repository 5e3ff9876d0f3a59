#pragma once

#include <filesystem>
#include <string>

namespace quillora::app {

// The recap text with every line break (LF, CR LF or CR) as CR LF.
std::string with_crlf_line_ends(const std::string& text);

// The file name the save dialog suggests for a recap: its title, without the characters that no
// file name may hold, cut to a readable length, with ".txt"; "recap_<ts>.txt" when nothing is left.
std::string suggested_recap_file_name(const std::string& title, const std::string& ts);

// Writes text to path in UTF-8 without a byte-order mark, each line break as CR LF, creating the
// file or replacing its content. Throws std::system_error when it cannot be written.
void write_exported_recap(const std::filesystem::path& path, const std::string& text);

}  // namespace quillora::app
