/*
 * Builds a file name from a recap's title and writes a recap's text to disk. The name is made from
 * strings alone, without a look at the disk. The writer converts the whole text in memory first,
 * then replaces the file's content.
 */
#include "app/recap_export.h"

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

namespace quillora::app {

std::string with_crlf_line_ends(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            // Skipping the LF of a CR LF pair keeps it one break instead of two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

constexpr std::size_t MAX_NAME_BYTES = 80;

bool forbidden_in_file_name(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string suggested_recap_file_name(const std::string& title, const std::string& ts) {
    std::string name;
    bool space = false;
    for (const unsigned char c : title) {
        if (forbidden_in_file_name(c) || c == ' ') {
            // A run of spaces and forbidden characters becomes one space, written only before the
            // next kept character: "Plan: Q3 / Q4?" gives "Plan Q3 Q4".
            space = !name.empty();
            continue;
        }
        if (space) name += ' ';
        space = false;
        name += static_cast<char>(c);
    }
    // No hidden file, and no cut through a UTF-8 character.
    name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
    if (name.size() > MAX_NAME_BYTES) {
        // If bytes 79 and 80 hold one two-byte character, the cut moves back to 79 and drops it
        // whole.
        std::size_t cut = MAX_NAME_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
        while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    return name.empty() ? "recap_" + ts + ".txt" : name + ".txt";
}

void write_exported_recap(const std::filesystem::path& path, const std::string& text) {
    const std::string bytes = with_crlf_line_ends(text);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only in the test after it.
    out.close();
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

}  // namespace quillora::app
