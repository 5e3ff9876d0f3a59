#include "engine/audio/track_allocation.h"

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>

#include "engine/foundation/threads.h"
#include "platform/memory_prefault.h"

namespace quillora::audio {
namespace {

// The first write from our own code to each page of fresh memory costs far more than the writes that
// follow (on virtual machines most of all), and that cost spreads well over a few cores.
constexpr std::size_t BYTES_PER_TOUCHER = std::size_t{32} << 20;
constexpr std::size_t MAX_TOUCHERS = 4;
constexpr std::size_t PAGE_STRIDE = 4096;  // the smallest page size: every page is written at least once

void touch_pages(char* begin, char* end) {
    for (volatile char* p = begin; p < end; p += PAGE_STRIDE) *p = 0;
}

// Counts a part as done however its body ends.
struct PartDone {
    std::shared_ptr<std::latch> latch;
    ~PartDone() { latch->count_down(); }
};

// Writes a byte of every page of [data, data + bytes) from a few threads at once, the caller's among
// them, and returns when all are done. Small blocks are left to the caller's own first writes.
void touch_in_parallel(void* data, std::size_t bytes) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min({MAX_TOUCHERS, cores, bytes / BYTES_PER_TOUCHER});
    if (parts < 2) return;
    char* const begin = static_cast<char*>(data);
    const std::size_t part_bytes = (bytes / parts + PAGE_STRIDE - 1) / PAGE_STRIDE * PAGE_STRIDE;
    const auto part = [=](std::size_t i) {
        char* from = begin + std::min(bytes, i * part_bytes);
        touch_pages(from, begin + std::min(bytes, (i + 1) * part_bytes));
    };

    auto done = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(parts - 1));
    for (std::size_t i = 1; i < parts; ++i) {
        try {
            foundation::start_background_thread("track-touch", [part, i, done] {
                PartDone mark{done};
                part(i);
            });
        } catch (...) {
            PartDone mark{done};  // no thread to be had: this part on the caller's
            part(i);
        }
    }
    part(0);
    done->wait();
}

}  // namespace

AudioTrack zeroed_track(std::size_t samples, std::size_t capacity) {
    AudioTrack track;
    track.reserve(std::max(samples, capacity));
    platform::prefault_memory(track.data(), track.capacity() * sizeof(float));
    touch_in_parallel(track.data(), track.capacity() * sizeof(float));
    track.resize(samples);
    return track;
}

}  // namespace quillora::audio
