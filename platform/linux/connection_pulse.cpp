/*
 * Connects to the sound server and turns its asynchronous requests into blocking calls. A caller
 * takes a Lock, starts a request and gives it to finish(), which sleeps in wait(); sleeping lets
 * go of the lock so that the mainloop thread can run callbacks, and their signal() makes wait()
 * test its condition again. A failed connect and the destructor both tear down through release().
 */
#include "platform/linux/connection_pulse.h"

#include <pulse/rtclock.h>

#include <stdexcept>

namespace quillora::platform::pulse {
namespace {

// A server that does not answer within this long counts as gone.
constexpr pa_usec_t SERVER_TIMEOUT_USEC = 5 * PA_USEC_PER_SEC;

struct Deadline {
    const Connection* connection;
    bool passed = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* d = static_cast<Deadline*>(userdata);
    d->passed = true;
    // Without this signal the waiting thread would sleep on past the deadline when the server
    // sends nothing.
    d->connection->signal();
}

void on_context_state(pa_context*, void* userdata) {
    static_cast<Connection*>(userdata)->signal();
}

}  // namespace

Connection::Connection(const char* client_name) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) throw std::runtime_error("cannot create the sound server mainloop");
    pa_threaded_mainloop_set_name(mainloop_, "pulse-client");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), client_name);
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        throw std::runtime_error("cannot create a sound server context");
    }
    // Set before the thread starts, so no lock is needed yet and no state change is missed.
    pa_context_set_state_callback(context_, on_context_state, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw std::runtime_error("cannot start the sound server mainloop");
    }
    std::string failure;
    {
        // The lock ends with this block, since release() below stops the mainloop, which must
        // happen unlocked.
        Lock lock(*this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = last_error();
        } else {
            const bool answered = wait([this] {
                const pa_context_state_t s = pa_context_get_state(context_);
                // A failed or terminated context is not "good", so a refused connection ends the
                // wait at once instead of using up the time limit.
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            });
            if (!answered) failure = "the sound server did not answer";
            else if (pa_context_get_state(context_) != PA_CONTEXT_READY) failure = last_error();
        }
    }
    if (!failure.empty()) {
        release();
        throw std::runtime_error("cannot connect to the sound server: " + failure);
    }
}

Connection::~Connection() { release(); }

void Connection::release() {
    if (!mainloop_) return;
    {
        Lock lock(*this);
        // Cleared first so that the disconnect does not call back into an object being torn down.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    // Joins the mainloop thread, which needs the lock to finish; after this nothing else uses the
    // context, so it can be freed without locking.
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    context_ = nullptr;
}

// The limit covers the whole wait, however many signals arrive in between. done() decides the
// result, so an answer that comes together with the deadline still counts.
bool Connection::wait(const std::function<bool()>& done) const {
    Deadline deadline{this};
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + SERVER_TIMEOUT_USEC, on_deadline, &deadline);
    while (!done() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
    // The timer points at the deadline on this stack frame, so it must be freed before returning.
    if (timer) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return done();
}

void Connection::finish(pa_operation* op) const {
    if (!op) throw std::runtime_error("sound server request failed: " + last_error());
    const bool done = wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Keeps the callback from running later with userdata its caller has already given up.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done) throw std::runtime_error("the sound server did not answer");
}

std::string Connection::last_error() const {
    return pa_strerror(pa_context_errno(context_));
}

}  // namespace quillora::platform::pulse
