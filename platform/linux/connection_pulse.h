#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace quillora::platform::pulse {

// One client connection to the sound server with a mainloop thread of its own. Everything that
// touches the context or its streams runs with the mainloop lock held (Lock).
class Connection {
public:
    explicit Connection(const char* client_name);  // connects or throws std::runtime_error
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    class Lock {
    public:
        explicit Lock(const Connection& c) : mainloop_(c.mainloop_) { pa_threaded_mainloop_lock(mainloop_); }
        ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // With the lock held: waits until done() holds, woken by signal(); false when the server took
    // longer than the limit.
    bool wait(const std::function<bool()>& done) const;
    // With the lock held: waits for a server request to finish and releases it. Throws on timeout.
    void finish(pa_operation* op) const;
    // Wakes wait(); for the callbacks of requests and streams.
    void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }
    // The last failure of the context, as text.
    std::string last_error() const;

private:
    void release();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace quillora::platform::pulse
