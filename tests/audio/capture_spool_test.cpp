// The spool's writer on a small disk of its own (a tmpfs in this test's private mount namespace).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "engine/audio/capture_spool.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/audio/wav_file.h"
#include "engine/common/in_use_mark.h"
#include "engine/common/unique_fd.h"
#include "tests/audio/fed_capture.h"
#include "tests/support/eventually.h"
#include "tests/support/log_watch.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace quillora::audio {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FedCapture;

constexpr std::size_t BUFFER_SAMPLES = SAMPLE_RATE / 2;
constexpr SpoolPace FAST{0.02, 0.2};

// Feeds n more loopback buffers of half a second, each holding its index and stamped with it, and
// a microphone block beside each holding minus its index.
void feed(FedCapture& capture, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::int16_t>(capture.track_samples() / BUFFER_SAMPLES);
        capture.feed_loopback(PcmBuffer(BUFFER_SAMPLES, i), i);
        capture.feed_mic(PcmBuffer(BUFFER_SAMPLES, static_cast<std::int16_t>(-i)));
    }
}

// How many buffers the spool holds when they are 0..n-1 of both kinds in order, each whole and
// once; none otherwise.
std::optional<std::size_t> held_in_order(const fs::path& spool) {
    const CaptureBuffers c = read_spool(spool);
    const std::size_t n = c.loopback_buf.size();
    if (c.mic_buf.size() != n) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(i);
        if (c.loopback_buf[i] != PcmBuffer(BUFFER_SAMPLES, v) || c.loopback_ts[i] != static_cast<double>(i) ||
            c.mic_buf[i] != PcmBuffer(BUFFER_SAMPLES, static_cast<std::int16_t>(-v)))
            return std::nullopt;
    }
    return n;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::uintmax_t allocated_bytes(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_blocks) * 512 : 0;
}

// A recordings folder on a tmpfs of its own, a capture fed by the test, and a filler that takes the
// room the test says.
class SpoolOnSmallDisk : public ::testing::Test {
protected:
    explicit SpoolOnSmallDisk(std::size_t disk_bytes = 12 << 20) : disk_(folder_, disk_bytes) {}

    void SetUp() override {
        if (!disk_.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk_.unavailable();
    }

    std::uintmax_t available() const { return fs::space(folder_).available; }
    void fill() { std::ofstream(filler_, std::ios::binary | std::ios::app) << std::string(available(), 'f'); }
    // Frees that many bytes of the filler.
    void free_some(std::uintmax_t bytes) { fs::resize_file(filler_, fs::file_size(filler_) - bytes); }

    CaptureSpool start(SpoolPace pace = FAST) { return CaptureSpool(spool_, capture_, status_, pace); }

    testing::TempDir top_;
    const fs::path folder_ = top_ / "recordings";
    testing::PrivateTmpfs disk_;
    const fs::path filler_ = folder_ / "filler";
    const fs::path spool_ = folder_ / ".call_20261201_100000.spool";
    const std::shared_ptr<FedCapture> capture_ = std::make_shared<FedCapture>();
    const std::shared_ptr<SpoolStatus> status_ = std::make_shared<SpoolStatus>();
};

TEST_F(SpoolOnSmallDisk, ADiskFullAtTheStartGetsTheSpoolOnceThereIsRoomHoldingTheCallFromItsStart) {
    std::ofstream(filler_, std::ios::binary) << std::string(available(), 'f');
    feed(*capture_, 4);
    testing::LogWatch log;
    std::optional<CaptureSpool> spool(std::in_place, spool_, capture_, status_, FAST);
    EXPECT_FALSE(status_->safe);
    const std::string name = "Recording spool " + spool_.filename().string();
    EXPECT_TRUE(log.contains(name + " cannot be made yet"));

    feed(*capture_, 6);
    fs::remove(filler_);
    ASSERT_TRUE(eventually([&] { return status_->safe.load(); })) << log.text();
    EXPECT_EQ(held_in_order(spool_), 10u);
    EXPECT_FALSE(common::is_abandoned(spool_)) << "marked in use while recorded";
    EXPECT_EQ(status_->bytes, allocated_bytes(spool_));
    EXPECT_EQ(occurrences(log.text(), "cannot be made yet"), 1u);
    EXPECT_EQ(occurrences(log.text(), name + " made"), 1u);

    spool.reset();
    EXPECT_TRUE(eventually([&] { return common::is_abandoned(spool_); })) << "kept, and let go once its writer ends";
}

// A long outage: the backlog waits in the capture, each append copies and writes a bounded amount,
// and once there is room the spool catches up.
TEST_F(SpoolOnSmallDisk, ALongOutageIsWrittenInOrderAndOnceWhenRoomReturns) {
    feed(*capture_, 2);
    testing::LogWatch log;
    CaptureSpool spool = start();
    ASSERT_TRUE(eventually([&] { return held_in_order(spool_) == 2u && status_->safe; }));

    fill();
    feed(*capture_, 1);
    ASSERT_TRUE(eventually([&] { return log.contains("held back to leave room for the WAV") && !status_->safe; }))
        << log.text();
    feed(*capture_, 150);  // 75 s more while the disk is full: a few appends' worth

    fs::remove(filler_);
    ASSERT_TRUE(eventually([&] { return status_->safe.load(); })) << log.text();
    EXPECT_EQ(held_in_order(spool_), 153u) << "safe only once the whole backlog is written";
    EXPECT_EQ(capture_->copied(), 153u) << "each buffer is copied once";
    EXPECT_EQ(occurrences(log.text(), "held back"), 1u);
    EXPECT_EQ(occurrences(log.text(), "written again"), 1u);
}

// The spool never takes the room the WAV of the call so far needs: it writes what fits beside it, and
// the call's WAV is saved; once the WAV's room is free again the rest follows. A discard frees what
// the spool says it takes.
class SpoolOnSmallerDisk : public SpoolOnSmallDisk {
protected:
    SpoolOnSmallerDisk() : SpoolOnSmallDisk(3 << 20) {}
};

TEST_F(SpoolOnSmallerDisk, StopsGrowingWhereItWouldTakeTheWavsRoom) {
    feed(*capture_, 120);  // 60 s: the spool of it (3.8 MB) would not fit beside its WAV (1.9 MB)
    testing::LogWatch log;
    CaptureSpool spool = start();
    ASSERT_TRUE(eventually([&] { return log.contains("held back to leave room for the WAV") && !status_->safe; }))
        << log.text();
    const std::optional<std::size_t> part = held_in_order(spool_);
    ASSERT_TRUE(part);
    EXPECT_GT(*part, 10u) << "what fits is written";
    feed(*capture_, 4);  // the call goes on: the margin covers its WAV's next seconds

    const fs::path wav = folder_ / "call_20261201_100000.wav";
    save_wav(AudioTrack(capture_->track_samples(), 0.25f), wav);
    EXPECT_EQ(status_->bytes, allocated_bytes(spool_));
    const std::uintmax_t spool_bytes = status_->bytes;
    const std::uintmax_t before = available();
    spool.discard();
    EXPECT_FALSE(fs::exists(spool_));
    EXPECT_EQ(available() - before, spool_bytes) << "the discard frees what the spool took";
    EXPECT_EQ(status_->bytes, 0u);
    EXPECT_EQ(occurrences(log.text(), "held back"), 1u);
}

TEST_F(SpoolOnSmallerDisk, WritesTheRestOnceTheRoomIsThere) {
    feed(*capture_, 40);  // 20 s, whose spool fits beside its WAV only once the filler goes
    std::ofstream(filler_, std::ios::binary) << std::string(3 << 19, 'f');
    testing::LogWatch log;
    CaptureSpool spool = start();
    ASSERT_TRUE(eventually([&] { return log.contains("held back to leave room for the WAV"); })) << log.text();
    std::optional<std::size_t> part;
    ASSERT_TRUE(eventually([&] { return (part = held_in_order(spool_)).has_value(); }));
    EXPECT_GT(*part, 0u);
    EXPECT_LT(*part, 40u);

    fs::remove(filler_);
    ASSERT_TRUE(eventually([&] { return status_->safe.load(); })) << log.text();
    EXPECT_EQ(held_in_order(spool_), 40u);
    EXPECT_EQ(capture_->copied(), 40u);
}

// Whether some of the file's data still waits in the page cache for room on the disk (an extent of
// delayed allocation); none when the file system does not tell.
std::optional<bool> waits_for_writeback(const fs::path& file) {
    const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    constexpr std::uint32_t MAX_EXTENTS = 64;
    std::vector<std::uint64_t> storage((sizeof(fiemap) + MAX_EXTENTS * sizeof(fiemap_extent)) / sizeof(std::uint64_t));
    auto* request = reinterpret_cast<fiemap*>(storage.data());
    request->fm_length = FIEMAP_MAX_OFFSET;
    request->fm_extent_count = MAX_EXTENTS;
    if (!fd || ::ioctl(fd.get(), FS_IOC_FIEMAP, request) != 0) return std::nullopt;
    for (std::uint32_t i = 0; i < request->fm_mapped_extents; ++i)
        if (request->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC) return true;
    return false;
}

// On a real disk (the system's temporary folder): what the spool appends is forced to the disk at
// its pace, where the kernel alone would leave it in memory for far longer.
TEST(CaptureSpool, WhatIsAppendedReachesTheDiskAtTheFlushPace) {
    testing::TempDir dir;
    std::ofstream(dir / "probe", std::ios::binary) << std::string(100000, 'p');
    if (waits_for_writeback(dir / "probe") != true) GTEST_SKIP() << "the file system shows no delayed allocation";

    const auto capture = std::make_shared<FedCapture>();
    const auto status = std::make_shared<SpoolStatus>();
    CaptureSpool spool(dir / ".call_20261201_100000.spool", capture, status, FAST);
    for (std::size_t fed = 0; fed < 6; ++fed) {
        feed(*capture, 1);
        ASSERT_TRUE(eventually([&] { return held_in_order(spool.path()) == fed + 1; }));
        EXPECT_TRUE(eventually([&] { return waits_for_writeback(spool.path()) == false; }, std::chrono::seconds(5)));
    }
    spool.discard();
}

}  // namespace
}  // namespace quillora::audio
