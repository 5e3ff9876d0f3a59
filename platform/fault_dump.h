#pragma once

#include <filesystem>

namespace quillora::platform {

// Holds a second handle on log_file open for the rest of the process; on a fatal fault (SEGV, BUS,
// FPE, ILL, ABRT) the faulting thread's stack is written through it, without locks, and the signal
// then ends the process as it would have. False when the dump cannot be set up.
bool install_fault_dump(const std::filesystem::path& log_file);

// Gives the calling thread an alternate signal stack of its own, so that even a stack overflow on
// it can be dumped. Idempotent; released when the thread ends.
void prepare_thread_for_fault_dump();

}  // namespace quillora::platform
