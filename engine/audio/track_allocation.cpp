#include "engine/audio/track_allocation.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include "engine/foundation/threads.h"
#include "platform/memory_prefault.h"

namespace quillora::audio {
namespace {

// The first write from our own code to each page of fresh memory costs far more than the writes that
// follow (on virtual machines most of all), and that cost spreads well over a few cores.
constexpr std::size_t BYTES_PER_TOUCHER = std::size_t{24} << 20;
constexpr std::size_t MAX_TOUCHERS = 4;
constexpr std::size_t CHUNK_BYTES = std::size_t{8} << 20;  // what one thread takes at a time
constexpr std::size_t PAGE_STRIDE = 4096;  // the smallest page size: every page is written at least once

void touch_pages(char* begin, char* end) {
    for (volatile char* p = begin; p < end; p += PAGE_STRIDE) *p = 0;
}

}  // namespace

// Chunks are taken in turn by the threads and, at finish, by the caller; `done` counts the threads out.
struct TrackClaim::Pages {
    char* begin;
    std::size_t bytes;
    std::size_t chunks;
    std::atomic<std::size_t> next{0};
    std::latch done;

    Pages(char* b, std::size_t n, std::size_t threads)
        : begin(b), bytes(n), chunks((n + CHUNK_BYTES - 1) / CHUNK_BYTES), done(static_cast<std::ptrdiff_t>(threads)) {}

    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < chunks;) {
            char* from = begin + i * CHUNK_BYTES;
            const std::size_t n = std::min(CHUNK_BYTES, bytes - i * CHUNK_BYTES);
            platform::prefault_memory(from, n);
            touch_pages(from, from + n);
        }
    }
};

namespace {

// Counts a thread out however its body ends.
struct CountOut {
    std::latch& done;
    ~CountOut() { done.count_down(); }
};

}  // namespace

TrackClaim::TrackClaim(std::size_t capacity) {
    track_.reserve(capacity);
    const std::size_t bytes = capacity * sizeof(float);
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({MAX_TOUCHERS - 1, cores - 1, bytes / BYTES_PER_TOUCHER});
    if (threads == 0) {
        // A small claim is readied here whole; the zeros written into it then cost little.
        platform::prefault_memory(track_.data(), bytes);
        return;
    }
    pages_ = std::make_shared<Pages>(reinterpret_cast<char*>(track_.data()), bytes, threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            foundation::start_background_thread("track-touch", [pages = pages_] {
                CountOut out{pages->done};
                pages->work();
            });
        } catch (...) {
            pages_->done.count_down();  // no thread to be had: the caller does its share
        }
    }
}

TrackClaim::~TrackClaim() {
    if (pages_) pages_->done.wait();
}

AudioTrack TrackClaim::finish(std::size_t samples) {
    if (pages_) {
        pages_->work();
        pages_->done.wait();
        pages_.reset();
    }
    track_.resize(samples);
    return std::move(track_);
}

AudioTrack zeroed_track(std::size_t samples, std::size_t capacity) {
    return TrackClaim(std::max(samples, capacity)).finish(samples);
}

}  // namespace quillora::audio
