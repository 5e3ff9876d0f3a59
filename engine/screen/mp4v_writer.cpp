/*
 * Loads the video-writing module at run time and wraps its C entry points in an Mp4vWriter.
 * open_mp4v_writer asks module() for the entry points, which triggers the load on first use, then
 * opens a writer and gives it to a ModuleWriter that owns it. The loaded library is never closed,
 * so the function pointers stay valid for as long as writers exist.
 */
#include "engine/screen/mp4v_writer.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/foundation/paths.h"
#include "engine/screen/mp4v_module_abi.h"

namespace quillora::screen {

namespace {

// The pointer types are derived from the declarations in the shared header, so a changed signature
// there changes these too; dlsym itself checks names, not types.
struct Module {
    decltype(&quillora_mp4v_open) open = nullptr;
    decltype(&quillora_mp4v_write) write = nullptr;
    decltype(&quillora_mp4v_close) close = nullptr;
};

// Only absolute paths: beside the running program (a delivered build), then where the build put it
// (tests, whose programs live elsewhere). Never a library search path.
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> found;
    if (!foundation::APP_DIR.empty()) found.push_back(foundation::APP_DIR / QUILLORA_MP4V_MODULE_NAME);
    found.push_back(std::filesystem::path(QUILLORA_MP4V_MODULE_DIR) / QUILLORA_MP4V_MODULE_NAME);
    return found;
}

// Takes the first candidate that loads with all three entry points, and gathers the reason for
// each one that exists but fails. The exception lists those reasons, or says "not found" when no
// candidate existed.
Module load_module() {
    std::string failures;
    for (const auto& path : module_candidates()) {
        // With an error code, exists does not throw: a path that cannot be examined counts as
        // absent and the next one is tried.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        // Kept for the life of the process: frames may still be written while it ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may answer null, which must not reach the std::string constructor; the path
            // is reported then.
            const char* why = ::dlerror();
            failures += std::string(why ? why : path.c_str()) + "; ";
            continue;
        }
        Module m;
        m.open = reinterpret_cast<decltype(m.open)>(::dlsym(handle, "quillora_mp4v_open"));
        m.write = reinterpret_cast<decltype(m.write)>(::dlsym(handle, "quillora_mp4v_write"));
        m.close = reinterpret_cast<decltype(m.close)>(::dlsym(handle, "quillora_mp4v_close"));
        if (m.open && m.write && m.close) return m;
        failures += path.string() + ": entry points missing; ";
    }
    throw std::runtime_error("cannot load the video writer module " + std::string(QUILLORA_MP4V_MODULE_NAME) +
                             (failures.empty() ? std::string(": not found") : ": " + failures));
}

// Loaded once; a failed load is tried again at the next use.
const Module& module() {
    // Threads that arrive during the first load wait for it, as the language guarantees for a
    // static local.
    static const Module loaded = load_module();
    return loaded;
}

// Sole owner of the module's writer. Copying is deleted because two copies would both close the
// same pointer.
class ModuleWriter final : public Mp4vWriter {
public:
    ModuleWriter(const Module& m, void* writer) : module_(m), writer_(writer) {}
    ~ModuleWriter() override { close(); }
    ModuleWriter(const ModuleWriter&) = delete;
    ModuleWriter& operator=(const ModuleWriter&) = delete;

    void write(const BgrImage& frame) override {
        // After close this does nothing. The stride assumes rows packed without padding: 1280
        // pixels take 3840 bytes.
        if (writer_)
            module_.write(writer_, frame.pixels.data(), frame.width, frame.height,
                          static_cast<std::size_t>(frame.width) * 3);
    }

    void close() override {
        if (writer_) module_.close(writer_);
        // Cleared so that a second close, or the destructor after a close, does not free the
        // writer twice.
        writer_ = nullptr;
    }

private:
    // Refers to the static in module(), which outlives the writers.
    const Module& module_;
    void* writer_;
};

}  // namespace

std::unique_ptr<Mp4vWriter> open_mp4v_writer(const std::filesystem::path& path, double fps, int width, int height) {
    const Module& m = module();
    void* writer = m.open(path.c_str(), fps, width, height);
    if (!writer) return nullptr;
    return std::make_unique<ModuleWriter>(m, writer);
}

}  // namespace quillora::screen
