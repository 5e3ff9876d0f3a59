// The video-writing module: OpenCV's writer behind the plain entry points of mp4v_module_abi.h.
#include <opencv2/videoio.hpp>

#include "engine/screen/mp4v_module_abi.h"

extern "C" {

// Exceptions end here, since the caller knows only a plain C interface. The unique_ptr frees a
// writer that did not open; once released, the pointer belongs to the caller, who must give it
// back to quillora_mp4v_close.
__attribute__((visibility("default"))) void* quillora_mp4v_open(const char* path, double fps, int width, int height) {
    try {
        auto writer = std::make_unique<cv::VideoWriter>(path, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), fps,
                                                        cv::Size(width, height));
        if (!writer->isOpened()) return nullptr;
        return writer.release();
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void quillora_mp4v_write(void* writer, const unsigned char* pixels, int width,
                                                                int height, std::size_t stride) {
    try {
        // Wraps the caller's pixels without copying them, so they must stay valid during the call.
        // The const_cast is there because cv::Mat takes a non-const pointer; write only reads the
        // frame.
        const cv::Mat frame(height, width, CV_8UC3, const_cast<unsigned char*>(pixels), stride);
        static_cast<cv::VideoWriter*>(writer)->write(frame);
    } catch (...) {
    }
}

__attribute__((visibility("default"))) void quillora_mp4v_close(void* writer) {
    // Takes ownership back first, so the writer is freed even when release throws; the pointer is
    // dead afterwards.
    std::unique_ptr<cv::VideoWriter> owned(static_cast<cv::VideoWriter*>(writer));
    try {
        owned->release();
    } catch (...) {
    }
}

}
