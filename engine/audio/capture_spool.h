#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/audio/capture_buffers.h"

namespace quillora::audio {

// How far a spool has taken the recorder's buffers: the counts already taken of each kind.
struct SpoolCursor {
    std::size_t loopback = 0;
    std::size_t mic = 0;
};

// What a spool reads of the capture it keeps. Called from the spool's writer thread and from
// CaptureSpool::finish; each call takes only the short locks of the capture's own hand-over.
class CaptureTap {
public:
    virtual ~CaptureTap() = default;
    // Copies into fresh the buffers kept after cursor, of each kind as many as fit in max_samples
    // (yet at least one when any is new), and moves cursor past them; answers whether the copy
    // reached the last buffer kept of both kinds.
    virtual bool copy_since(SpoolCursor& cursor, std::size_t max_samples, CaptureBuffers& fresh) = 0;
    // The length in samples of the call's track so far, which its WAV will need room for.
    virtual std::size_t track_samples() const = 0;
};

// What the owner of a spool reads of it from any thread, without a lock.
struct SpoolStatus {
    // Whether the spool holds the call up to its last append: false while the file cannot be made,
    // cannot grow or is held back to leave the WAV its room, and while it is catching up.
    std::atomic<bool> safe{true};
    // The room the file takes on disk (its allocated blocks) as of its last change; 0 without one.
    std::atomic<std::uintmax_t> bytes{0};
};

struct SpoolPace {
    double append_seconds = 1.0;  // how often what is new is appended
    double flush_seconds = 5.0;   // how often what was appended is forced to the disk
};

// Keeps a recording's captured buffers on disk as they come (capture_spool_file.h): a writer thread of
// its own takes what is new from the tap at the pace's interval and appends it, so the capture threads
// do no disk work and a killed run loses at most that interval; every flush_seconds it forces the file
// to the disk, so a power cut loses at most that much. Each append takes and writes a bounded amount
// (MAX_APPEND_SECONDS of each kind): a spool that fell behind catches up over the next appends.
// What is taken is written in stretches of a few seconds as the disk's room allows, leaving free the
// room the WAV of the call so far needs plus WAV_ROOM_MARGIN_BYTES; a stretch that cannot be written
// is kept and tried again, never taken twice. A file that cannot be made is tried again at the same
// pace, and then holds the call from its start. The file is marked in use (in_use_mark.h) while the
// spool lives; it stays on disk when the spool goes, unless discard() deleted it.
class CaptureSpool {
public:
    static constexpr double MAX_APPEND_SECONDS = 30.0;
    static constexpr std::uintmax_t WAV_ROOM_MARGIN_BYTES = 256 * 1024;

    // Makes path (it must not exist) when it can, else logs that it cannot yet, and starts the
    // writer. status is kept up to date from here on. Throws std::system_error when the writer
    // cannot be started.
    CaptureSpool(const std::filesystem::path& path, std::shared_ptr<CaptureTap> tap,
                 std::shared_ptr<SpoolStatus> status, SpoolPace pace = {});
    ~CaptureSpool();  // ends the writer without waiting for it; the file stays
    CaptureSpool(const CaptureSpool&) = delete;
    CaptureSpool& operator=(const CaptureSpool&) = delete;

    // Tells the writer to end; returns at once. Nothing is taken afterwards.
    void stop();
    // The capture has ended: takes what is left of it (a bounded amount) at once, then the writer
    // appends it, flushes the file and ends; returns without waiting for the writer.
    void finish();
    // Stops and deletes the file (the call is saved); its room is free when this returns, which
    // waits for a write or flush under way. Never throws.
    void discard();
    const std::filesystem::path& path() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillora::audio
