#include "engine/common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "engine/common/errno_error.h"
#include "engine/common/partial_file.h"
#include "engine/common/unique_fd.h"
#include "engine/common/utf8_sequence.h"

namespace quillora::common {

namespace {

// The characters that Python's str.strip() removes.
bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Byte length of the white space that ends s (whole UTF-8 characters only).
size_t trailing_space_length(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp = 0;
        if (utf8_sequence_length(s, start, &cp) != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.size() - end;
}

}  // namespace

std::size_t utf8_length(std::string_view s) {
    std::size_t characters = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return characters;
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        i += ascii_run_length(s, i);  // ASCII needs no decoding
        if (i == s.size()) break;
        const size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        const size_t len = utf8_sequence_length(s, begin, &cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    s.remove_prefix(begin);
    s.remove_suffix(trailing_space_length(s));
    return std::string(s);
}

std::string read_file_bytes(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    return read_open_file(fd.get(), path.native());
}

std::string read_open_file(int fd, std::string_view name) {
    const auto fail = [&] {
        throw std::system_error(errno, std::generic_category(), "cannot read " + std::string(name));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail();
    std::string content;
    content.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t used = 0;
    // Into the string up to the size the file had; past it (the file grew, or no size was known) through
    // a block on the stack, so that the end of a file of known size costs no larger string.
    std::array<char, 16 * 1024> more;  // filled by read before use
    while (true) {
        const bool past_size = used == content.size();
        char* into = past_size ? more.data() : content.data() + used;
        const ssize_t n = ::read(fd, into, past_size ? more.size() : content.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail();
        if (n == 0) break;
        if (past_size) content.append(more.data(), static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

std::string read_text_file(const std::string& path) {
    std::string content;
    try {
        content = read_file_bytes(path);
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string(e.what()));
    }
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    return content;
}

std::string read_small_text_file(const std::string& path, std::size_t max_bytes) {
    const auto refuse = [&](const std::string& why) { throw std::runtime_error("cannot read " + path + ": " + why); };
    // A device or a FIFO is refused before it is opened, so that opening it has no effect and
    // cannot wait for a writer; the check is made again on what was opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) refuse(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) refuse("not a regular file");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) refuse(std::strerror(errno));
    if (::fstat(fd.get(), &info) != 0) refuse(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) refuse("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) refuse("larger than " + std::to_string(max_bytes) + " bytes");

    // The file may grow while it is read: reading stops as soon as it is too large.
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char block[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(std::strerror(errno));
        if (n == 0) break;
        content.append(block, static_cast<std::size_t>(n));
        if (content.size() > max_bytes) refuse("larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    return content;
}

std::string normalize_newlines(std::string_view s) {
    if (s.find('\r') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

void write_file_atomic(const std::string& path, std::string_view content, unsigned mode) {
    PartialFile partial(path);  // removed on any failure below
    const UniqueFd fd(::open(partial.path().c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) throw_errno("cannot write " + path);
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) throw_errno("cannot set the mode of " + path);
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_errno("cannot write " + path);
        done += static_cast<size_t>(n);
    }
    partial.commit();
}

}  // namespace quillora::common
