/*
 * Copies rectangles of the X root window into memory as 32-bit pixels. The grabber first tries a
 * shared-memory image, which it keeps while the requested size stays the same; the first failure
 * there switches it to plain XGetImage requests for the rest of its life. Both ways check for X
 * errors and the pixel layout before returning a view. The view points into an image the grabber
 * owns, so it holds only until the next grab or the grabber's end.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/display_x11.h"
#include "platform/linux/monitors_x11.h"
#include "platform/screen_grab.h"

namespace quillora::platform {

namespace {

// XDestroyImage frees the pixels along with the structure, which is why SharedImage clears the
// data pointer first.
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// The layout we hand out: 32 bits a pixel, blue in the lowest byte (little-endian BGRX).
void require_bgra(const XImage& image) {
    // With these masks and the low byte first, red 0x11, green 0x22 and blue 0x33 lie in memory as
    // 33 22 11, followed by the unused byte.
    if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst || image.red_mask != 0xFF0000 ||
        image.green_mask != 0xFF00 || image.blue_mask != 0xFF)
        throw std::runtime_error("unsupported screen pixel format (" + std::to_string(image.bits_per_pixel) +
                                 " bits per pixel)");
}

BgraImageView view_of(const XImage& image) {
    // The row step is passed along because a row may be longer than its pixels.
    return {reinterpret_cast<const std::uint8_t*>(image.data), image.width, image.height,
            static_cast<std::size_t>(image.bytes_per_line)};
}

// A shared-memory image of one size, attached to the server; detached and freed when it goes.
class SharedImage {
public:
    // Goes through four steps: describe the image, create a segment, map it here, attach the
    // server to it. A throw skips the destructor, so each step undoes what the earlier ones left
    // behind.
    SharedImage(x11::Display& display, int width, int height) : display_(display) {
        ::Display* d = display.get();
        const int screen = DefaultScreen(d);
        image_.reset(XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                     &info_, width, height));
        if (!image_) throw std::runtime_error("XShmCreateImage failed");
        // Sized from the row length Xlib has just computed, which includes any padding.
        info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (info_.shmid < 0) throw std::runtime_error("shmget failed");
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
            // The failure value is not a real address and must not reach XDestroyImage.
            image_->data = nullptr;
            shmctl(info_.shmid, IPC_RMID, nullptr);
            throw std::runtime_error("shmat failed");
        }
        info_.readOnly = False;
        const bool attached = XShmAttach(d, &info_);
        try {
            if (!attached) throw std::runtime_error("XShmAttach failed");
            // XShmAttach only sends the request; a refusal by the server, as from another machine,
            // shows up only after this round trip.
            display.check("XShmAttach");
        } catch (...) {
            release_memory();
            throw;
        }
        attached_ = true;
        // Marked for removal now: the segment goes away with the last detach, even after a crash.
        shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~SharedImage() {
        if (attached_) {
            XShmDetach(display_.get(), &info_);
            // Waits until the server has handled the detach before the memory is unmapped here.
            XSync(display_.get(), False);
        }
        release_memory();
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    int width() const { return image_->width; }
    int height() const { return image_->height; }

    BgraImageView grab(int left, int top) {
        // The size comes from the image itself; only the position is passed. Pixels land directly
        // in the shared segment.
        if (!XShmGetImage(display_.get(), display_.root(), image_.get(), left, top, AllPlanes))
            throw std::runtime_error("XShmGetImage failed");
        display_.check("XShmGetImage");
        require_bgra(*image_);
        return view_of(*image_);
    }

private:
    void release_memory() {
        if (image_ && image_->data) {
            shmdt(image_->data);
            // Needed when attaching failed, as the segment has not been marked for removal by
            // then.
            shmctl(info_.shmid, IPC_RMID, nullptr);
            image_->data = nullptr;  // not ours to free for XDestroyImage
        }
    }

    // Must outlive this object, whose destructor still sends requests over it.
    x11::Display& display_;
    XShmSegmentInfo info_{};
    ImagePtr image_;
    bool attached_ = false;
};

class X11ScreenGrabber final : public ScreenGrabber {
public:
    X11ScreenGrabber() : use_shm_(XShmQueryExtension(display_.get())) {}

    std::vector<MonitorRect> monitors() override { return x11::monitors_of(display_); }

    BgraImageView grab(const MonitorRect& rect) override {
        if (use_shm_) {
            try {
                if (!shared_ || shared_->width() != rect.width || shared_->height() != rect.height) {
                    // Frees the old segment before the new one is made, so the two are not held
                    // together.
                    shared_.reset();
                    shared_ = std::make_unique<SharedImage>(display_, rect.width, rect.height);
                }
                return shared_->grab(rect.left, rect.top);
            } catch (const std::exception&) {
                // Shared memory is unavailable (a remote display, for one): plain requests from now on.
                shared_.reset();
                use_shm_ = false;
                // Otherwise an error left by the failed attempt could be blamed on the XGetImage
                // below.
                display_.clear_errors();
            }
        }
        plain_.reset(XGetImage(display_.get(), display_.root(), rect.left, rect.top,
                               static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                               ZPixmap));
        // Checked before the null test, so that a recorded X error is reported in preference to
        // the general message.
        display_.check("XGetImage");
        if (!plain_) throw std::runtime_error("XGetImage failed");
        require_bgra(*plain_);
        return view_of(*plain_);
    }

private:
    // Declared first: the shared-memory query needs it open, and shared_ is destroyed before it
    // and still detaches through it.
    x11::Display display_;
    bool use_shm_;
    std::unique_ptr<SharedImage> shared_;
    ImagePtr plain_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> open_screen_grabber() { return std::make_unique<X11ScreenGrabber>(); }

}  // namespace quillora::platform
