#include "backend/service_start.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "backend/backend.h"
#include "backend/ffmpeg_runner.h"
#include "backend/port_probe.h"
#include "backend/preparation.h"
#include "engine/common/strprintf.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/termination_watch.h"
#include "engine/foundation/threads.h"

namespace quillora::backend {

namespace {

using foundation::_log;

// Console lines go to standard output at once; without one they are lost and the run goes on.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Binds the service on HOST:port; throws with the system's reason when it cannot.
void bind_service(Backend& backend, int port) {
    errno = 0;
    if (backend.bind(port) >= 0) return;
    const int reason = errno;
    throw std::runtime_error(common::strprintf("cannot listen on %s:%d", Backend::HOST, port) +
                             (reason ? std::string(": ") + std::strerror(reason) : std::string()));
}

void serve(Backend& backend, int port) {
    bind_service(backend, port);
    if (!backend.listen()) throw std::runtime_error(common::strprintf("the server on port %d stopped listening", port));
}

void print_banner(int port) {
    say("Quillora v" + foundation::APP_VERSION + " \u2014 Backend Only Mode");
    say(common::strprintf("Server running on http://%s:%d", Backend::HOST, port));
    say("This backend supports the Chrome Extension.");
    say("Keep this window open while using the extension.");
    say("Press Ctrl+C to stop.");
    say("");
}

}  // namespace

void _start_flask_backend() {
    if (!FLASK_AVAILABLE || !flask_backend) {
        prepare_backend();
        if (!FLASK_AVAILABLE) {
            _log.warning("HTTP service unavailable: %s", FLASK_IMPORT_ERROR.c_str());
            return;
        }
    }
    if (loopback_port_answers(Backend::PORT)) return;  // another copy of the program serves it
    foundation::start_background_thread("backend-server",
                                         [backend = flask_backend] { serve(*backend, Backend::PORT); });
}

int _start_flask_backend_only() { return run_console_service(Backend::PORT); }

int run_console_service(int port) {
    if (!FLASK_AVAILABLE || !flask_backend) {
        const std::string advice = service_unavailable_advice();
        _log.error("HTTP service unavailable: %s. %s", FLASK_IMPORT_ERROR.c_str(), advice.c_str());
        say("ERROR: The HTTP service is not available (" + FLASK_IMPORT_ERROR + ").");
        say(advice);
        return 1;
    }
    if (loopback_port_answers(port)) {
        _log.error("Port %d already in use", port);
        say(common::strprintf("ERROR: Port %d is already in use. Quillora backend is likely already running.", port));
        return 1;
    }
    print_banner(port);
    _log.info("Starting backend-only mode on %s:%d", Backend::HOST, port);

    Backend& backend = *flask_backend;
    // Conversions under way would hold the stop for up to an hour: they end now, keeping the
    // uploaded originals. A logout (SIGTERM, SIGHUP) stops the service as Ctrl+C does.
    std::atomic<int> stop_signal{0};
    foundation::TerminationWatch interrupt([&backend, &stop_signal](int signal) {
        stop_signal = signal;
        stop_ffmpeg_runs();
        backend.stop();
    });
    try {
        serve(backend, port);
    } catch (const std::exception& e) {
        if (!interrupt.triggered()) {
            _log.exception("HTTP service failed");
            say("");
            say(std::string("ERROR: ") + e.what());
            return 1;
        }
    }
    if (!interrupt.triggered()) {
        // listen() only returns true after a stop, and only Ctrl+C stops it here.
        _log.error("HTTP service stopped unexpectedly");
        say("");
        say("ERROR: the HTTP service stopped unexpectedly");
        return 1;
    }
    if (stop_signal == SIGINT) _log.info("Backend shutdown by user (Ctrl+C)");
    else _log.info("Backend shutdown on signal %d", stop_signal.load());
    say("");
    say("Backend stopped.");
    return 0;
}

}  // namespace quillora::backend
