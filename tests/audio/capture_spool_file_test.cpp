// Reading spools as a run that died or a damaged disk leaves them, in this version's framing and
// in the earlier one that users' disks still hold.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "engine/audio/capture_spool_file.h"
#include "tests/support/temp_dir.h"

namespace quillora::audio {
namespace {

namespace fs = std::filesystem;

// Ten buffers of each kind make 20 records per spool, numbered 0 to 19, each with 320 bytes of
// samples. The damage cases below are written for these counts.
constexpr std::size_t SAMPLES = 160;
constexpr std::size_t BUFFERS = 10;

// One loopback buffer (all samples i + 1) and one microphone block (all -(i + 1)) per append, as the
// writer appends them second by second.
CaptureBuffers call_of(std::size_t buffers) {
    CaptureBuffers c;
    for (std::size_t i = 0; i < buffers; ++i) {
        c.loopback_buf.push_back(PcmBuffer(SAMPLES, static_cast<std::int16_t>(i + 1)));
        c.loopback_ts.push_back(static_cast<double>(i + 1) / 100);
        // The sign tells the two tracks apart: a microphone block read back as loopback would show
        // up as a negative number.
        c.mic_buf.push_back(PcmBuffer(SAMPLES, static_cast<std::int16_t>(-static_cast<int>(i + 1))));
    }
    return c;
}

std::string spool_bytes(const CaptureBuffers& c) {
    std::string bytes(SPOOL_MARK);
    // One pair per append makes the kinds alternate: record 2i is loopback i + 1 and record 2i + 1
    // is microphone -(i + 1). The offsets from at() depend on this order.
    for (std::size_t i = 0; i < c.loopback_buf.size(); ++i)
        append_spool_records(CaptureBuffers{{c.loopback_buf[i]}, {c.loopback_ts[i]}, {c.mic_buf[i]}}, bytes);
    return bytes;
}

// The same call as an earlier version wrote it: kind, count, timestamp, samples.
std::string spool_bytes_v1(const CaptureBuffers& c) {
    std::string bytes(SPOOL_MARK_V1);
    // The fields are copied in the machine's own byte order: 4 + 4 + 8 bytes of head and 320 of
    // samples, so each record takes 336 bytes.
    const auto record = [&](std::uint32_t kind, const PcmBuffer& samples, double ts) {
        const std::uint32_t count = static_cast<std::uint32_t>(samples.size());
        bytes.append(reinterpret_cast<const char*>(&kind), 4);
        bytes.append(reinterpret_cast<const char*>(&count), 4);
        bytes.append(reinterpret_cast<const char*>(&ts), 8);
        bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    };
    for (std::size_t i = 0; i < c.loopback_buf.size(); ++i) {
        record('L', c.loopback_buf[i], c.loopback_ts[i]);
        // Microphone blocks have no timestamp here; the field is written all the same, which keeps
        // both kinds of record equally long.
        record('M', c.mic_buf[i], 0.0);
    }
    return bytes;
}

// The first sample of each buffer read back, loopback then microphone: which buffers came through.
std::vector<int> firsts(const std::vector<PcmBuffer>& buffers) {
    // An empty buffer shows as 0, a value no buffer from call_of() holds, so it cannot pass for a
    // real one.
    std::vector<int> out;
    for (const PcmBuffer& b : buffers) out.push_back(b.empty() ? 0 : b.front());
    return out;
}

// The expected list with one buffer missing: except(4) gives 1, 2, 3, 5 to 10. Counting starts at
// 1, so except(0) loses nothing. The lost number stays positive for the microphone too: except(4,
// true) leaves out -4.
std::vector<int> except(int lost, bool negative = false) {
    std::vector<int> out;
    for (int i = 1; i <= static_cast<int>(BUFFERS); ++i)
        if (i != lost) out.push_back(negative ? -i : i);
    return out;
}

// One way to spoil a spool and what must still be read from it. apply changes the bytes in place
// and gets the record size, so a case can aim at a record in either framing.
struct Damage {
    const char* name;
    std::function<void(std::string&, std::size_t record_size)> apply;
    std::vector<int> loopback, mic;
    // Stays true for a tail that is merely cut short, as when the writer died in mid-record; false
    // for damage with sound records after it and for garbage at the end.
    bool read_to_end;
};

void expect_reading(const fs::path& path, const std::string& bytes, const Damage& d) {
    SCOPED_TRACE(d.name);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before it is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const SpoolReading reading = read_spool_file(path);
    EXPECT_EQ(firsts(reading.captured.loopback_buf), d.loopback);
    EXPECT_EQ(firsts(reading.captured.mic_buf), d.mic);
    // A lost loopback buffer must take its timestamp with it, or the later ones would be paired
    // with the wrong times.
    EXPECT_EQ(reading.captured.loopback_ts.size(), reading.captured.loopback_buf.size());
    EXPECT_EQ(reading.read_to_end(), d.read_to_end) << reading.damaged_bytes << " bytes damaged";
    if (!d.read_to_end) {
        EXPECT_LE(reading.damaged_bytes, bytes.size() - SPOOL_MARK.size());
    }
    for (const PcmBuffer& b : reading.captured.loopback_buf) EXPECT_EQ(b.size(), SAMPLES);
}

// Record k (0-based, loopback and microphone alternating) begins at offset mark + k * size.
std::size_t at(std::size_t k, std::size_t size) { return SPOOL_MARK.size() + k * size; }

TEST(SpoolFile, ADamagedRecordCostsItselfOnlyAndTheSpoolSaysItWasNotReadToItsEnd) {
    testing::TempDir dir;
    const std::string whole = spool_bytes(call_of(BUFFERS));
    // To find the buffer a case hits, halve the record number and add one: at(6) is loopback 4,
    // at(7) microphone 4, at(9) microphone 5. Lost or inserted bytes shift all that follows by
    // amounts such as 50 or 77, so the reader must find the next record at any offset, not only at
    // multiples of the record size.
    const Damage cases[] = {
        {"whole", [](std::string&, std::size_t) {}, except(0), except(0, true), true},
        {"a head zeroed", [](std::string& b, std::size_t n) { std::memset(&b[at(6, n)], 0, 24); }, except(4), except(0, true), false},
        {"a sample changed", [](std::string& b, std::size_t n) { b[at(7, n) + 100] ^= 0x10; }, except(0), except(4, true), false},
        {"a count changed", [](std::string& b, std::size_t n) { b[at(2, n) + 12] = 0x7f; }, except(2), except(0, true), false},
        {"bytes lost in the middle", [](std::string& b, std::size_t n) { b.erase(at(9, n) + 30, 50); }, except(0), except(5, true), false},
        {"garbage between records", [](std::string& b, std::size_t n) { b.insert(at(10, n), std::string(77, 'x')); }, except(0), except(0, true), false},
        {"the last record cut short", [](std::string& b, std::size_t) { b.resize(b.size() - 5); }, except(0), except(10, true), true},
        {"a head cut short", [](std::string& b, std::size_t n) { b.resize(at(19, n) + 3); }, except(0), except(10, true), true},
        {"garbage at the end", [](std::string& b, std::size_t) { b += std::string(40, 'y'); }, except(0), except(0, true), false},
        {"megabytes of garbage between records", [](std::string& b, std::size_t n) { b.insert(at(4, n), std::string(3 << 20, 'z')); },
         except(0), except(0, true), false},
        {"megabytes of garbage at the end", [](std::string& b, std::size_t) { b += std::string(3 << 20, 'z'); }, except(0),
         except(0, true), false},
    };
    for (const Damage& d : cases) {
        // A fresh copy for each case, so that damage does not add up.
        std::string bytes = whole;
        // The record size is worked out from the undamaged spool, which holds 20 equal records
        // after its mark, so the cases need not know how long a head is.
        d.apply(bytes, (whole.size() - SPOOL_MARK.size()) / (2 * BUFFERS));
        expect_reading(dir / "s", bytes, d);
    }
}

TEST(SpoolFile, AnEarlierVersionsSpoolIsReadOnPastADamagedHead) {
    testing::TempDir dir;
    const std::string whole = spool_bytes_v1(call_of(BUFFERS));
    // No case changes a sample here: this head holds only kind, count and timestamp, nothing a
    // changed sample could be checked against. Byte 6 lies in the count; on a little-endian
    // machine 0x7f there turns 160 into 8323232 samples, far past the end of the file. Sound
    // records follow, so this must not pass for a last record cut short.
    const Damage cases[] = {
        {"whole", [](std::string&, std::size_t) {}, except(0), except(0, true), true},
        {"a head zeroed", [](std::string& b, std::size_t n) { std::memset(&b[at(6, n)], 0, 16); }, except(4), except(0, true), false},
        {"a count changed", [](std::string& b, std::size_t n) { b[at(3, n) + 6] = 0x7f; }, except(0), except(2, true), false},
        {"the last record cut short", [](std::string& b, std::size_t) { b.resize(b.size() - 5); }, except(0), except(10, true), true},
    };
    for (const Damage& d : cases) {
        std::string bytes = whole;
        // at() measures from SPOOL_MARK in this test too, so the offsets hit their records only
        // while both marks are equally long.
        d.apply(bytes, (whole.size() - SPOOL_MARK_V1.size()) / (2 * BUFFERS));
        expect_reading(dir / "s", bytes, d);
    }
}

TEST(SpoolFile, AFileWithoutASpoolsMarkIsNoSpoolAndAMissingOneCannotBeRead) {
    testing::TempDir dir;
    // The empty string makes an existing file of no bytes, which must be told apart from a missing
    // one.
    for (const std::string& content : {std::string(), std::string("RIFF....WAVEfmt "), std::string("QLSPOOL")}) {
        SCOPED_TRACE(content);
        std::ofstream(dir / "other", std::ios::binary | std::ios::trunc) << content;
        EXPECT_THROW(read_spool_file(dir / "other"), NotASpoolError);
    }
    // The order of the handlers matters: if NotASpoolError derives from std::runtime_error, the
    // general handler placed first would swallow it and the test would pass on the wrong error.
    try {
        read_spool_file(dir / "missing");
        ADD_FAILURE() << "a missing file was read";
    } catch (const NotASpoolError&) {
        ADD_FAILURE() << "a missing file is no proof of a file that holds no spool";
    } catch (const std::runtime_error&) {
    }
}

}  // namespace
}  // namespace quillora::audio
