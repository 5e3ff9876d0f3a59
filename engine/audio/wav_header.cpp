/*
 * Finds the format and the sample data of a RIFF/WAVE file by stepping from chunk to chunk until
 * the data chunk turns up. Both public overloads wrap an open descriptor in a HeaderReader and
 * pass it to parse_header; they differ in who opens the file and where its size comes from. The
 * reader reports missing bytes as false, and parse_header turns that into an exception naming the
 * file. A format chunk has to come before the data chunk.
 */
#include "engine/audio/wav_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/common/unique_fd.h"

namespace quillora::audio {
namespace {

std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot
    // reach the sign bit of an int. Bytes 44 AC 00 00 (hex) give 44100.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The GUID of an extensible format block is its format code followed by these 14 bytes.
constexpr unsigned char STANDARD_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

[[noreturn]] void fail(std::string_view name, const std::string& why) {
    throw std::runtime_error("Cannot read WAV file " + std::string(name) + ": " + why);
}

// An open file read at given offsets; its start is read once, as a header almost always lies within it.
class HeaderReader {
public:
    // A file shorter than 512 bytes leaves start_bytes_ at its real length, so read() does not
    // serve the zeros behind it as file content.
    HeaderReader(int fd, std::int64_t size) : fd_(fd), size_(size) { start_bytes_ = read_file(0, start_.data(), start_.size()); }

    std::int64_t size() const { return size_; }

    // Exactly n bytes at offset, or false.
    bool read(std::int64_t offset, unsigned char* out, std::size_t n) const {
        if (offset < 0) return false;
        // Only a request lying wholly within the buffered start is copied from it; one that
        // crosses its end is read from the file in full.
        if (offset + static_cast<std::int64_t>(n) <= start_bytes_) {
            std::memcpy(out, start_.data() + offset, n);
            return true;
        }
        return read_file(offset, out, n) == static_cast<std::int64_t>(n);
    }

private:
    std::int64_t read_file(std::int64_t offset, unsigned char* out, std::size_t n) const {
        std::size_t used = 0;
        while (used < n) {
            // pread takes its own offset and leaves the descriptor's file position alone, which
            // matters to a caller who lent the descriptor.
            const ssize_t got = ::pread(fd_, out + used, n - used, offset + static_cast<std::int64_t>(used));
            if (got < 0 && errno == EINTR) continue;
            // End of file and a read error both end the loop; the short count then makes read()
            // answer false.
            if (got <= 0) break;
            used += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(used);
    }

    int fd_;
    std::int64_t size_;
    std::array<unsigned char, 512> start_{};
    std::int64_t start_bytes_ = 0;
};

WavHeader parse_header(const HeaderReader& in, std::string_view path) {
    const std::int64_t file_size = in.size();

    std::array<unsigned char, 12> riff{};
    if (!in.read(0, riff.data(), riff.size())) fail(path, "truncated header");
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        fail(path, "not a RIFF/WAVE file");

    WavHeader header;
    bool have_format = false;
    // The first chunk follows the 12 bytes of "RIFF", the size field and "WAVE". That size field
    // is not checked.
    std::int64_t offset = 12;
    while (true) {
        std::array<unsigned char, 8> chunk{};
        if (!in.read(offset, chunk.data(), chunk.size()))
            fail(path, have_format ? "no data chunk" : "no format chunk");
        // Held in 64 bits, so adding a chunk size near 4 GiB to the offset does not wrap.
        const std::int64_t size = le32(chunk.data() + 4);
        const std::int64_t body = offset + 8;
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) fail(path, "format chunk too short");
            std::array<unsigned char, 16> fmt{};
            if (!in.read(body, fmt.data(), fmt.size())) fail(path, "truncated format chunk");
            header.format_tag = le16(fmt.data());
            header.channels = le16(fmt.data() + 2);
            header.sample_rate = le32(fmt.data() + 4);
            header.block_align = le16(fmt.data() + 12);
            header.bits_per_sample = le16(fmt.data() + 14);
            header.sample_format = header.format_tag;
            if (header.format_tag == WAVE_FORMAT_EXTENSIBLE) {
                // cbSize, valid bits, channel mask, then the sub-format GUID.
                std::array<unsigned char, 24> extension{};
                // 16 common bytes plus these 24 make the 40 required. Within extension, the GUID
                // starts at byte 8: two bytes of format code, then the tail compared from byte 10.
                if (size < 40 || !in.read(body + 16, extension.data(), extension.size()))
                    fail(path, "truncated extensible format chunk");
                const bool standard = std::memcmp(extension.data() + 10, STANDARD_GUID_TAIL, sizeof STANDARD_GUID_TAIL) == 0;
                header.sample_format = standard ? le16(extension.data() + 8) : 0;
            }
            have_format = true;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!have_format) fail(path, "data chunk before the format chunk");
            // The size stated in the chunk is capped by the bytes after body: with body at 44 in a
            // file of 1044 bytes, a stated 5000 becomes 1000.
            header.data_offset = body;
            // A writer that never finished leaves a size larger than the file: take what is there.
            header.data_bytes = std::min(size, std::max<std::int64_t>(0, file_size - body));
            return header;
        }
        // A chunk at offset 12 with 5 bytes of content has its body at 20 and is followed by the
        // next chunk at 26, not 25. The offset grows by at least 8 each round, so the walk ends.
        offset = body + size + (size & 1);  // chunks are padded to an even size
        if (offset > file_size) fail(path, have_format ? "no data chunk" : "no format chunk");
    }
}

}  // namespace

WavHeader read_wav_header(const std::filesystem::path& path) {
    const common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) fail(path.native(), "the file cannot be opened");
    // The temporary reader lives until parse_header returns, and fd outlives it, so the descriptor
    // stays open for the whole parse.
    return parse_header(HeaderReader(fd.get(), info.st_size), path.native());
}

WavHeader read_wav_header(int fd, std::int64_t file_size, std::string_view name) {
    return parse_header(HeaderReader(fd, file_size), name);
}

}  // namespace quillora::audio
