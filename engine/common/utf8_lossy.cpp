/*
 * Repairs UTF-8 text and cuts its tail to a size. File bytes go through the repair before they are
 * handed out, so they meet what the tail functions rely on: these look only for continuation bytes
 * and do not check validity. The line tail starts from the character tail and drops its cut first
 * line.
 */
#include "engine/common/utf8_lossy.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/common/utf8_sequence.h"

namespace quillora::common {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            out += REPLACEMENT;
            // Only one byte is skipped, so a cut-off E2 82 at the end gives two replacements.
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string utf8_last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++seen;
    }
    return std::string(text.substr(start));
}

std::string utf8_last_lines(std::string_view text, std::size_t count) {
    std::string tail = utf8_last_chars(text, count);
    if (tail.size() == text.size()) return tail;
    // With "ab\ncdef" and count 6 the tail is "b\ncdef" and this byte is 'a': the first line was
    // cut, so "cdef" is answered.
    const char before = text[text.size() - tail.size() - 1];
    if (before == '\n' || before == '\r') return tail;
    const std::size_t cut_line_end = tail.find_first_of("\r\n");
    const std::size_t next_line = tail.find_first_not_of("\r\n", cut_line_end);
    if (cut_line_end == std::string::npos || next_line == std::string::npos) return tail;
    return tail.substr(next_line);
}

std::string read_file_lossy(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return utf8_lossy(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace quillora::common
