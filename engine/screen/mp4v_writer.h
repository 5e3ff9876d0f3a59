#pragma once

#include <filesystem>
#include <memory>

#include "engine/screen/bgr_image.h"

namespace quillora::screen {

// An MPEG-4 Part 2 ("mp4v") video written frame by frame. The encoder lives in a module of its own,
// loaded on first use, so that the program does not load the video libraries (well over a hundred)
// at every start for a recorder that is only the fall-back. One writer is used by one thread.
class Mp4vWriter {
public:
    virtual ~Mp4vWriter() = default;  // finishes the file when close was not called
    // A frame of another size than the writer's is the caller's fault; it is written as the encoder sees fit.
    virtual void write(const BgrImage& frame) = 0;
    virtual void close() = 0;
};

// A writer of width x height frames at fps into path; none when the file cannot be opened for it.
// Throws std::runtime_error when the module cannot be loaded. Any thread.
std::unique_ptr<Mp4vWriter> open_mp4v_writer(const std::filesystem::path& path, double fps, int width, int height);

}  // namespace quillora::screen
