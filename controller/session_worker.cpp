// The frame of every session worker: the guard that turns a failure into the error phase, the one
// way into that phase, and the start of a worker thread.
#include <cxxabi.h>

#include <exception>

#include "controller/controller.h"
#include "engine/foundation/log.h"
#include "platform/stack_trace.h"

namespace quillora::controller {

using foundation::_log;

namespace {

// The failure's message text, as the user sees it after "Errore imprevisto: ".
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "";
    }
}

}  // namespace

void Controller::_guard(const char* name, const std::function<void()>& fn) {
    try {
        fn();
    } catch (abi::__forced_unwind&) {
        // The thread is being cancelled: the one failure that must go on unwinding.
        _log.critical("%s crashed:\n%s", name, std::string("thread cancelled"));
        throw;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const std::string stack = platform::current_stack_text(1);
        _log.critical("%s crashed:\n%s", name,
                      (stack.empty() ? std::string() : "Stack (most recent call last):\n" + stack) +
                          foundation::describe_exception(failure));
        _fail("Errore imprevisto: " + failure_text(failure));
    }
}

void Controller::_fail(const std::string& msg) {
    _log.error("session error: %s", msg);
    std::string ts;
    {
        std::lock_guard lock(_lock);
        try {
            ts = live_session_ts();
        } catch (const std::runtime_error&) {
            // no live session: nothing to tell the extension
        }
        set_phase_locked(ERROR);
        error = msg;
        step.clear();
    }
    if (!ts.empty()) push_status(ts, "error", std::nullopt, msg);
}

bool Controller::_start_session_worker(const char* name, std::function<void()> body, std::string* failure) {
    try {
        services_.start_thread(name, [this, name, body = std::move(body)] { _guard(name, body); });
        return true;
    } catch (const std::exception& e) {
        _log.error("could not start the session worker %s: %s", name, std::string(e.what()));
        if (failure) *failure = e.what();
    } catch (...) {
        _log.error("could not start the session worker %s: %s", name, std::string("unknown failure"));
        if (failure) *failure = "unknown failure";
    }
    return false;
}

}  // namespace quillora::controller
