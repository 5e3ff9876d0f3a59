/*
 * Copies a grabbed frame into a tightly packed buffer, leaving out every fourth byte.
 */
#include "engine/screen/bgr_image.h"

namespace quillora::screen {

BgrImage bgr_from_bgra(const platform::BgraImageView& image) {
    BgrImage bgr;
    bgr.width = image.width;
    bgr.height = image.height;
    // The cast comes first so that the product is computed in size_t, not int.
    bgr.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    std::uint8_t* out = bgr.pixels.data();
    for (int y = 0; y < image.height; ++y) {
        // Rows are located by stride, since source rows may carry padding.
        const std::uint8_t* in = image.data + static_cast<std::size_t>(y) * image.stride;
        for (int x = 0; x < image.width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    return bgr;
}

}  // namespace quillora::screen
