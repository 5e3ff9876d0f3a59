#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// How far a spool has taken the recorder's buffers: the counts already written of each kind.
struct SpoolCursor {
    std::size_t loopback = 0;
    std::size_t mic = 0;
};

// Copies the buffers kept after cursor into fresh and moves cursor past them. Runs on the spool's
// writer thread; takes only the short locks of the capture's own hand-over.
using CaptureTap = std::function<void(SpoolCursor& cursor, CaptureBuffers& fresh)>;

// Keeps a recording's captured buffers on disk as they come (capture_spool_file.h): a writer thread of
// its own takes what is new from the tap every SPOOL_INTERVAL_SECONDS and appends it, so the capture
// threads do no disk work and a killed run loses at most that interval. A failed append (a full disk)
// is taken back and tried again with the next one. The file is marked in use (in_use_mark.h) while
// the spool lives; it stays on disk when the spool goes, unless discard() deleted it.
class CaptureSpool {
public:
    static constexpr double SPOOL_INTERVAL_SECONDS = 1.0;

    // Creates path (it must not exist) and starts the writer. Throws std::system_error when the file
    // cannot be made.
    CaptureSpool(const std::filesystem::path& path, CaptureTap tap);
    ~CaptureSpool();  // ends the writer without waiting for it; the file stays
    CaptureSpool(const CaptureSpool&) = delete;
    CaptureSpool& operator=(const CaptureSpool&) = delete;

    // Tells the writer to end; returns at once. Nothing is appended afterwards.
    void stop();
    // Stops and deletes the file (the call is saved). Never throws.
    void discard();
    const std::filesystem::path& path() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillora::audio
