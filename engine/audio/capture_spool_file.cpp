#include "engine/audio/capture_spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/common/unique_fd.h"

namespace quillora::audio {
namespace {

static_assert(std::endian::native == std::endian::little, "the spool is written in the host's byte order");

constexpr std::uint32_t LOOPBACK = 'L';
constexpr std::uint32_t MICROPHONE = 'M';
// Far beyond any kept buffer (a read or a block is a few thousand samples): a count above it is damage.
constexpr std::uint32_t MAX_RECORD_SAMPLES = 1u << 20;

// A record of SPOOL_MARK; the checksum covers every byte after its own field.
struct RecordHead {
    std::uint32_t sync;
    std::uint32_t crc;
    std::uint32_t kind;
    std::uint32_t samples;
    double timestamp;
};
static_assert(sizeof(RecordHead) == 24);
constexpr std::size_t CHECKED_FROM = offsetof(RecordHead, kind);

// A record of SPOOL_MARK_V1.
struct RecordHeadV1 {
    std::uint32_t kind;
    std::uint32_t samples;
    double timestamp;
};
static_assert(sizeof(RecordHeadV1) == 16);

std::uint32_t crc_of(std::uint32_t crc, const void* bytes, std::size_t n) {
    return static_cast<std::uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(bytes), n));
}

void append_record(std::uint32_t kind, const PcmBuffer& buffer, double timestamp, std::string& out) {
    RecordHead head{SPOOL_RECORD_SYNC, 0, kind, static_cast<std::uint32_t>(buffer.size()), timestamp};
    const auto* checked = reinterpret_cast<const char*>(&head) + CHECKED_FROM;
    head.crc = crc_of(crc_of(0, checked, sizeof head - CHECKED_FROM), buffer.data(), buffer.size() * sizeof(std::int16_t));
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() * sizeof(std::int16_t));
}

// The file read front to back through a window that holds the bytes still to be looked at, so that
// a reader may look ahead (a record, the next one) without the whole file in memory.
class ForwardReader {
public:
    explicit ForwardReader(const std::filesystem::path& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }

    // Up to n bytes from offset, shorter only at the end of the file; valid until the next call.
    // Offsets before an earlier call's offset are gone: asking for one is a logic error.
    std::span<const unsigned char> at(std::uint64_t offset, std::size_t n) {
        if (offset < start_) throw std::logic_error("spool read back before where it stands");
        const std::uint64_t buffered_end = start_ + (buffer_.size() - begin_);
        if (offset >= buffered_end) {
            skip(offset - buffered_end);
            buffer_.clear();
            begin_ = 0;
        } else {
            begin_ += static_cast<std::size_t>(offset - start_);
        }
        start_ = offset;
        while (buffer_.size() - begin_ < n && !at_end_) fill(n - (buffer_.size() - begin_));
        return {buffer_.data() + begin_, std::min(n, buffer_.size() - begin_)};
    }

    // The file's size now.
    std::uint64_t size() const {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path_.string());
        return static_cast<std::uint64_t>(info.st_size);
    }

private:
    static constexpr std::size_t CHUNK = 1 << 20;

    void skip(std::uint64_t bytes) {
        if (bytes > 0 && ::lseek(fd_.get(), static_cast<off_t>(bytes), SEEK_CUR) < 0)
            throw std::system_error(errno, std::generic_category(), "cannot read " + path_.string());
    }

    // Moves what is still wanted to the front, then reads at least wanted bytes more unless the file ends.
    void fill(std::size_t wanted) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
        const std::size_t before = buffer_.size();
        buffer_.resize(before + std::max(wanted, CHUNK));
        ssize_t n;
        do n = ::read(fd_.get(), buffer_.data() + before, buffer_.size() - before);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int err = errno;
            buffer_.resize(before);
            throw std::system_error(err, std::generic_category(), "cannot read " + path_.string());
        }
        buffer_.resize(before + static_cast<std::size_t>(n));
        if (n == 0) at_end_ = true;
    }

    std::filesystem::path path_;
    common::UniqueFd fd_;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;    // bytes of buffer_ before it are done with
    std::uint64_t start_ = 0;  // the file offset of buffer_[begin_]
    bool at_end_ = false;
};

template <class Head>
Head head_in(std::span<const unsigned char> bytes) {
    Head head;
    std::memcpy(&head, bytes.data(), sizeof head);
    return head;
}

PcmBuffer samples_in(std::span<const unsigned char> record, std::size_t head_size, std::uint32_t count) {
    PcmBuffer samples(count);
    std::memcpy(samples.data(), record.data() + head_size, count * sizeof(std::int16_t));
    return samples;
}

void keep(CaptureBuffers& captured, std::uint32_t kind, PcmBuffer samples, double timestamp) {
    if (kind == LOOPBACK) {
        captured.loopback_buf.push_back(std::move(samples));
        captured.loopback_ts.push_back(timestamp);
    } else {
        captured.mic_buf.push_back(std::move(samples));
    }
}

bool kind_and_count_hold(std::uint32_t kind, std::uint32_t samples) {
    return (kind == LOOPBACK || kind == MICROPHONE) && samples <= MAX_RECORD_SAMPLES;
}

constexpr std::size_t SCAN_STRETCH = 1 << 16;

// What lies at one place of a spool.
enum class Found { whole, cut_short, damage };

// The records of SPOOL_MARK: a place holds a whole record when its sync word and checksum hold.
class FramedRecords {
public:
    explicit FramedRecords(ForwardReader& file) : file_(file) {}

    // What lies at offset; for a whole record, its size.
    Found look(std::uint64_t offset, std::size_t& size) {
        const auto bytes = file_.at(offset, sizeof(RecordHead));
        if (bytes.size() < sizeof(RecordHead)) return sync_begins(bytes) ? Found::cut_short : Found::damage;
        const RecordHead head = head_in<RecordHead>(bytes);
        if (head.sync != SPOOL_RECORD_SYNC || !kind_and_count_hold(head.kind, head.samples)) return Found::damage;
        size = sizeof head + head.samples * sizeof(std::int16_t);
        const auto record = file_.at(offset, size);
        if (record.size() < size) return Found::cut_short;
        const std::uint32_t crc = crc_of(0, record.data() + CHECKED_FROM, size - CHECKED_FROM);
        return crc == head.crc ? Found::whole : Found::damage;
    }

    void take(std::uint64_t offset, std::size_t size, CaptureBuffers& captured) {
        const auto record = file_.at(offset, size);
        const RecordHead head = head_in<RecordHead>(record);
        keep(captured, head.kind, samples_in(record, sizeof head, head.samples), head.timestamp);
    }

    // The next place after offset where a sync word lies, or none before the end.
    std::optional<std::uint64_t> next_candidate(std::uint64_t offset) {
        unsigned char sync[4];
        std::memcpy(sync, &SPOOL_RECORD_SYNC, sizeof sync);
        for (std::uint64_t at = offset + 1;;) {
            const auto bytes = file_.at(at, SCAN_STRETCH);
            if (bytes.size() < sizeof sync) return std::nullopt;
            const auto hit = std::search(bytes.begin(), bytes.end(), std::begin(sync), std::end(sync));
            if (hit != bytes.end()) return at + static_cast<std::uint64_t>(hit - bytes.begin());
            at += bytes.size() - (sizeof sync - 1);
        }
    }

private:
    static bool sync_begins(std::span<const unsigned char> bytes) {
        return !bytes.empty() && std::memcmp(bytes.data(), &SPOOL_RECORD_SYNC, std::min<std::size_t>(bytes.size(), 4)) == 0;
    }

    ForwardReader& file_;
};

// The records of SPOOL_MARK_V1, which carry nothing to check them by: a place holds a whole record when
// its head is plausible and the records chain on from it (the next head is plausible too, or the
// file ends there). After damage the reader looks for such a place byte by byte.
class PlainRecords {
public:
    explicit PlainRecords(ForwardReader& file) : file_(file) {}

    Found look(std::uint64_t offset, std::size_t& size) {
        const auto bytes = file_.at(offset, sizeof(RecordHeadV1));
        if (bytes.size() < sizeof(RecordHeadV1)) return bytes.empty() ? Found::damage : Found::cut_short;
        const RecordHeadV1 head = head_in<RecordHeadV1>(bytes);
        // Read on as the earlier reader did; after damage a head must also look as the writer made it.
        if (!kind_and_count_hold(head.kind, head.samples) || (resyncing_ && !plausible(head, last_loopback_ts_)))
            return Found::damage;
        size = record_size(head);
        if (file_.at(offset, size).size() < size) return Found::cut_short;
        if (!resyncing_) return Found::whole;
        // After damage one plausible head may be chance in the samples: the record after it must hold too.
        const auto next = file_.at(offset, size + sizeof(RecordHeadV1)).subspan(size);
        if (next.size() < sizeof(RecordHeadV1)) return Found::whole;  // the last record, or one cut short after it
        const double after = head.kind == LOOPBACK ? head.timestamp : last_loopback_ts_;
        return plausible(head_in<RecordHeadV1>(next), after) ? Found::whole : Found::damage;
    }

    void take(std::uint64_t offset, std::size_t size, CaptureBuffers& captured) {
        const auto record = file_.at(offset, size);
        const RecordHeadV1 head = head_in<RecordHeadV1>(record);
        if (head.kind == LOOPBACK) last_loopback_ts_ = head.timestamp;
        keep(captured, head.kind, samples_in(record, sizeof head, head.samples), head.timestamp);
        resyncing_ = false;
    }

    std::optional<std::uint64_t> next_candidate(std::uint64_t offset) {
        resyncing_ = true;
        if (file_.at(offset + 1, sizeof(RecordHeadV1)).size() < sizeof(RecordHeadV1)) return std::nullopt;
        return offset + 1;
    }

private:
    static std::size_t record_size(const RecordHeadV1& head) { return sizeof head + head.samples * sizeof(std::int16_t); }

    // A head as the writer makes them: a known kind, a sane count, the microphone's timestamp 0 and
    // the loopback's never going back.
    static bool plausible(const RecordHeadV1& head, double last_loopback_ts) {
        if (!kind_and_count_hold(head.kind, head.samples) || head.samples == 0) return false;
        if (head.kind == MICROPHONE) return head.timestamp == 0.0;
        return std::isfinite(head.timestamp) && head.timestamp >= last_loopback_ts;
    }

    ForwardReader& file_;
    double last_loopback_ts_ = 0.0;
    bool resyncing_ = false;
};

template <class Records>
SpoolReading read_records(ForwardReader& file, Records records) {
    SpoolReading reading;
    std::uint64_t offset = SPOOL_MARK.size();
    for (;;) {
        std::size_t size = 0;
        const Found found = records.look(offset, size);
        if (found == Found::whole) {
            records.take(offset, size, reading.captured);
            offset += size;
            continue;
        }
        if (found == Found::cut_short) return reading;
        if (file.at(offset, 1).empty()) return reading;
        // Damage: the bytes up to the next whole record are lost, and only they.
        std::optional<std::uint64_t> next = records.next_candidate(offset);
        for (; next; next = records.next_candidate(*next))
            if (records.look(*next, size) == Found::whole) break;
        if (!next) {
            reading.damaged_bytes += std::max(file.size(), offset) - offset;
            return reading;
        }
        reading.damaged_bytes += *next - offset;
        offset = *next;
    }
}

}  // namespace

void append_spool_records(const CaptureBuffers& fresh, std::string& out) {
    for (std::size_t i = 0; i < fresh.loopback_buf.size(); ++i)
        append_record(LOOPBACK, fresh.loopback_buf[i], fresh.loopback_ts.at(i), out);
    for (const PcmBuffer& block : fresh.mic_buf) append_record(MICROPHONE, block, 0.0, out);
}

SpoolReading read_spool_file(const std::filesystem::path& path) {
    ForwardReader file(path);
    const auto mark = file.at(0, SPOOL_MARK.size());
    const std::string_view found(reinterpret_cast<const char*>(mark.data()), mark.size());
    if (found == SPOOL_MARK) return read_records(file, FramedRecords(file));
    if (found == SPOOL_MARK_V1) return read_records(file, PlainRecords(file));
    throw NotASpoolError(path.string() + " is not a recording spool");
}

CaptureBuffers read_spool(const std::filesystem::path& path) { return read_spool_file(path).captured; }

}  // namespace quillora::audio
