// Starts the engine as the program does, then fails in the way its one argument names.
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "backend/preparation.h"
#include "engine/foundation/engine_startup.h"
#include "engine/foundation/log.h"
#include "engine/foundation/threads.h"

// Outside the anonymous namespace so that its name reaches the dynamic symbol table of the report.
[[gnu::noinline]] void fail_deep_inside() { throw std::runtime_error("boom in main"); }

namespace {

using quillora::foundation::_log;

// Deep enough to overflow any thread stack; the condition keeps the compiler from calling it endless.
[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth > 1'000'000'000) return frame[0];
    return recurse(depth + 1) + frame[0];
}

// A real fault on purpose; the undefined-behaviour checker would otherwise end the process first.
[[gnu::no_sanitize("undefined")]] void write_through_null() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "early-log") _log.warning("logged before the log file is open");
    quillora::foundation::add_startup_step(quillora::backend::prepare_backend);
    if (!quillora::foundation::start_engine(argv[0])) return 2;

    if (mode == "throw-main") fail_deep_inside();
    if (mode == "throw-thread") {
        quillora::foundation::start_background_thread("worker-7", [] { throw std::runtime_error("boom in worker"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        _log.info("still running after the worker failed");
    }
    if (mode == "segv") write_through_null();
    if (mode == "abort") std::abort();
    if (mode == "overflow-thread") {
        quillora::foundation::start_background_thread("deep", [] { recurse(0); });
        std::this_thread::sleep_for(std::chrono::seconds(20));
    }
    if (mode == "log-then-kill") {
        _log.info("last words before the kill");
        std::raise(SIGKILL);
    }
    return 0;
}
