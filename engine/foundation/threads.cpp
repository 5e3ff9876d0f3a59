#include "engine/foundation/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "engine/common/strprintf.h"
#include "engine/foundation/log.h"
#include "platform/fault_dump.h"
#include "platform/stack_trace.h"

namespace quillora::foundation {

namespace {

std::thread::id main_thread_id;

// "<name> (<thread id>)", the thread's description in failure records.
std::string describe_thread(const std::string& name) {
    return common::strprintf("%s (%ld)", name.c_str(), static_cast<long>(::gettid()));
}

// The failure being handled as a report: where it was (when the stack is still there), then its type
// and message.
std::string failure_report(const std::string& stack) {
    std::string report;
    if (!stack.empty()) report = "Stack (most recent call last):\n" + stack;
    return report + describe_exception(std::current_exception());
}

// Reached when an exception leaves the main thread (or any thread not started through this module):
// the exception has not been unwound yet, so the stack still shows where it was thrown.
[[noreturn]] void on_terminate() {
    const bool on_main = std::this_thread::get_id() == main_thread_id;
    char name[32] = "unnamed";
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    const std::string where = on_main ? std::string("main thread") : "thread " + describe_thread(name);
    std::string report;
    if (std::current_exception()) {
        report = failure_report(platform::current_stack_text(2));
        write_log_record(LogLevel::Critical, _log.name(), "Uncaught exception (" + where + "):\n" + report);
    } else {
        report = "std::terminate called without an active exception\n" + platform::current_stack_text(2);
        write_log_record(LogLevel::Critical, _log.name(), "Fatal error (" + where + "): " + report);
    }
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

void run_guarded(const std::string& thread_name, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        try {
            _log.critical("Uncaught exception (thread %s):\n%s", describe_thread(thread_name).c_str(), failure_report({}).c_str());
        } catch (...) {
        }
    }
}

void start_background_thread(std::string name, std::function<void()> body) {
    std::thread([name = std::move(name), body = std::move(body)] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        platform::prepare_thread_for_fault_dump();
        run_guarded(name, body);
    }).detach();
}

void install_failure_handlers() {
    main_thread_id = std::this_thread::get_id();
    // Without fault dumps the program still runs; nothing to say about it.
    platform::install_fault_dump(log_file_path());
    std::set_terminate(on_terminate);
}

}  // namespace quillora::foundation
