#include "engine/audio/capture_spool_file.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quillora::audio {
namespace {

static_assert(std::endian::native == std::endian::little, "the spool is written in the host's byte order");

constexpr std::uint32_t LOOPBACK = 'L';
constexpr std::uint32_t MICROPHONE = 'M';
// Far beyond any kept buffer (a read or a block is a few thousand samples): a count above it is damage.
constexpr std::uint32_t MAX_RECORD_SAMPLES = 1u << 20;

struct RecordHead {
    std::uint32_t kind;
    std::uint32_t samples;
    double timestamp;
};
static_assert(sizeof(RecordHead) == 16);

void append_record(std::uint32_t kind, const PcmBuffer& buffer, double timestamp, std::string& out) {
    const RecordHead head{kind, static_cast<std::uint32_t>(buffer.size()), timestamp};
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() * sizeof(std::int16_t));
}

}  // namespace

void append_spool_records(const CaptureBuffers& fresh, std::string& out) {
    for (std::size_t i = 0; i < fresh.loopback_buf.size(); ++i)
        append_record(LOOPBACK, fresh.loopback_buf[i], fresh.loopback_ts.at(i), out);
    for (const PcmBuffer& block : fresh.mic_buf) append_record(MICROPHONE, block, 0.0, out);
}

CaptureBuffers read_spool(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    char mark[SPOOL_MARK.size()];
    if (!in.read(mark, sizeof mark) || std::string_view(mark, sizeof mark) != SPOOL_MARK)
        throw std::runtime_error(path.string() + " is not a recording spool");

    CaptureBuffers captured;
    RecordHead head{};
    while (in.read(reinterpret_cast<char*>(&head), sizeof head)) {
        if ((head.kind != LOOPBACK && head.kind != MICROPHONE) || head.samples > MAX_RECORD_SAMPLES) break;  // nothing after it can be trusted
        PcmBuffer samples(head.samples);
        const auto bytes = static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t));
        if (!in.read(reinterpret_cast<char*>(samples.data()), bytes)) break;
        if (head.kind == LOOPBACK) {
            captured.loopback_buf.push_back(std::move(samples));
            captured.loopback_ts.push_back(head.timestamp);
        } else {
            captured.mic_buf.push_back(std::move(samples));
        }
    }
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return captured;
}

}  // namespace quillora::audio
