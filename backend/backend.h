#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include <httplib.h>

#include "backend/backend_hooks.h"
#include "backend/hook_slot.h"
#include "backend/status_store.h"
#include "engine/common/guarded_http/guarded_server.h"

namespace quillora::backend {

// The local HTTP service for the browser extension: its folders, its routes behind the origin
// guard, the application's hook slots and the status store. Making it creates the folders and
// builds the routes; it opens no port until bind().
class Backend {
public:
    static constexpr const char* HOST = "127.0.0.1";
    static constexpr int PORT = 5000;
    static constexpr std::uint64_t MAX_CONTENT_LENGTH = 4294967296ULL;  // 4 GiB, exactly

    // Creates user_data_dir's "recordings" and "recaps" (with missing parents). Throws when a
    // folder cannot be made.
    explicit Backend(const std::filesystem::path& user_data_dir);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    const std::filesystem::path USER_DATA_DIR;
    const std::filesystem::path RECORDINGS_DIR;
    const std::filesystem::path RECAPS_DIR;

    // Filled by the application; empty in the console service. Read afresh at every request.
    HookSlot<RecordingHook> on_recording;
    HookSlot<GenerateRecapHook> on_generate_recap;
    HookSlot<LanguageGetter> get_language;

    StatusStore status;
    void set_status(const std::string& ts, const std::string& state,
                    std::optional<std::string> recap = std::nullopt,
                    std::optional<std::string> error = std::nullopt) {
        status.set_status(ts, state, std::move(recap), std::move(error));
    }

    // Binds HOST:port (0: any free port). The bound port, or -1 when it cannot be bound.
    int bind(int port);
    // Serves on the calling thread, each connection on a thread of its own, until stop(). False
    // when it could not serve (not bound, or listening failed). GuardedServer says what a
    // connection may hold.
    bool listen();
    // Ends listen() and waits until it has returned: connections still waiting for their request
    // are dropped at once, those being served have STOP_GRACE to answer before they are cut short.
    // It waits on the serving lock, which listen() takes only to say it started and ended; call it
    // holding no lock that a connection's handler needs.
    void stop();
    static constexpr std::chrono::seconds STOP_GRACE{2};
    // How long a client has to send its request's headers (GuardedServer::HEADER_DEADLINE).
    void set_header_deadline(std::chrono::milliseconds deadline) { server_.set_header_deadline(deadline); }
    // How long a body may take beyond what it brings (GuardedServer::BODY_GRACE).
    void set_body_grace(std::chrono::milliseconds grace) { server_.set_body_grace(grace); }
    int port() const { return port_; }

private:
    common::GuardedServer server_;
    std::atomic<int> port_{-1};
    std::mutex serving_mutex_;
    std::condition_variable serving_changed_;
    bool serving_ = false;
    bool stopping_ = false;
};

}  // namespace quillora::backend
