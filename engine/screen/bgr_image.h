#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen_grab.h"

namespace quillora::screen {

// A frame of 3 bytes a pixel in the order blue, green, red, rows from the top, no padding.
struct BgrImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * 3 bytes a row
};

// The grab with its alpha byte dropped.
BgrImage bgr_from_bgra(const platform::BgraImageView& image);

}  // namespace quillora::screen
