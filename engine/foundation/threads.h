#pragma once

#include <functional>
#include <string>

namespace quillora::foundation {

// Starts a detached background thread that does not keep the process alive. An exception that
// escapes body is logged at CRITICAL as "Uncaught exception (thread <name> (<id>)):" with its report;
// the thread ends and the process goes on.
void start_background_thread(std::string name, std::function<void()> body);

// Runs body on the calling thread with the same catch-and-log guard (for threads made elsewhere,
// such as library callbacks or std::thread bodies that must be joined).
void run_guarded(const std::string& thread_name, const std::function<void()>& body);

// Installs the fatal-fault dump on the log file (SEGV, BUS, FPE, ILL, ABRT: a backtrace written
// straight to the file, then the signal re-raised) and std::set_terminate for the main thread:
// "Uncaught exception (main thread):" at CRITICAL, then the process ends with status 1.
void install_failure_handlers();

}  // namespace quillora::foundation
