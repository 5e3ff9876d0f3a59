#pragma once

// The entry points of the video-writing module (see mp4v_writer.h), plain C so that nothing but these
// names and types crosses into it.

#include <cstddef>

extern "C" {

// A writer of an "mp4v" video at path, or null when the file cannot be opened for it.
void* quillora_mp4v_open(const char* path, double fps, int width, int height);
// Appends one frame of width x height pixels, 3 bytes each (blue, green, red), rows stride bytes apart.
void quillora_mp4v_write(void* writer, const unsigned char* pixels, int width, int height, std::size_t stride);
// Finishes the file and frees the writer.
void quillora_mp4v_close(void* writer);

}
