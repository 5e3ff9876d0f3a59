// The spool's writer on a small disk of its own (a tmpfs in this test's private mount namespace).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/audio/capture_spool.h"
#include "engine/audio/capture_spool_file.h"
#include "engine/common/in_use_mark.h"
#include "tests/support/log_watch.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace quillora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A capture that keeps one loopback buffer of 8000 samples (all equal to its index) and one
// microphone block per spool interval.
struct CountingCapture {
    std::atomic<std::size_t> kept{0};
    CaptureTap tap() {
        return [this](SpoolCursor& cursor, CaptureBuffers& fresh) {
            const std::size_t now = ++kept;
            for (; cursor.loopback < now; ++cursor.loopback) {
                fresh.loopback_buf.push_back(PcmBuffer(8000, static_cast<std::int16_t>(cursor.loopback)));
                fresh.loopback_ts.push_back(static_cast<double>(cursor.loopback));
            }
            for (; cursor.mic < now; ++cursor.mic) fresh.mic_buf.push_back(PcmBuffer(100, -1));
        };
    }
};

// Whether the spool holds buffers 0..n-1 in order, each whole and once.
bool holds_in_order(const CaptureBuffers& c, std::size_t& n) {
    n = c.loopback_buf.size();
    for (std::size_t i = 0; i < n; ++i)
        if (c.loopback_buf[i] != PcmBuffer(8000, static_cast<std::int16_t>(i)) || c.loopback_ts[i] != static_cast<double>(i))
            return false;
    return c.mic_buf.size() == n;
}

TEST(CaptureSpool, AnAppendThatFindsTheDiskFullIsTakenBackAndMadeLater) {
    testing::TempDir top;
    const fs::path folder = top / "recordings";
    testing::PrivateTmpfs disk(folder, 1 << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    std::ofstream(folder / "filler", std::ios::binary) << std::string(fs::space(folder).available - 60000, 'f');

    CountingCapture capture;
    const fs::path path = folder / ".call_20261201_100000.spool";
    std::optional<CaptureSpool> spool(std::in_place, path, capture.tap());
    EXPECT_FALSE(common::is_abandoned(path));
    testing::LogWatch log;
    const auto full_by = std::chrono::steady_clock::now() + 20s;
    while (!log.contains("cannot append") && std::chrono::steady_clock::now() < full_by) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(log.contains("cannot append")) << "the disk never filled";
    std::size_t n = 0;
    EXPECT_TRUE(holds_in_order(read_spool(path), n));
    EXPECT_LT(n, 4u);

    fs::remove(folder / "filler");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((read_spool(path).loopback_buf.size() <= n + 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    std::size_t after = 0;
    EXPECT_TRUE(holds_in_order(read_spool(path), after));
    EXPECT_GT(after, n + 2) << "the spool goes on once there is room";
    EXPECT_TRUE(log.contains("written again"));

    spool.reset();
    EXPECT_TRUE(fs::exists(path)) << "a spool that goes keeps its file";
    const auto writer_gone_by = std::chrono::steady_clock::now() + 10s;
    while (!common::is_abandoned(path) && std::chrono::steady_clock::now() < writer_gone_by)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(common::is_abandoned(path)) << "let go once its writer has ended";
    CaptureSpool again(folder / ".call_20261201_110000.spool", capture.tap());
    again.discard();
    EXPECT_FALSE(fs::exists(folder / ".call_20261201_110000.spool"));
}

}  // namespace
}  // namespace quillora::audio
