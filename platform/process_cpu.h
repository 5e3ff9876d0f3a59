#pragma once

#include <memory>

namespace quillora::platform {

// The CPU use of this process and of its descendants at every depth (ffmpeg children above all).
// It keeps no lock: one meter is sampled by one thread at a time (the caller serialises it).
class ProcessTreeCpu {
public:
    virtual ~ProcessTreeCpu() = default;
    // Percent of one processor (100 = one processor fully busy) used since the previous call by this
    // process, plus each descendant alive now since the previous call that saw it; a descendant seen
    // for the first time adds 0, and one that vanishes while being read is skipped. Never waits.
    // The first call after opening gives 0. Throws std::runtime_error when the process table or this
    // process's own figures cannot be read.
    virtual double sample_percent() = 0;
    // Logical processors of the machine; 0 when unknown.
    virtual int logical_processors() const = 0;
};

// Opens the meter of the running process. Throws std::runtime_error when the facility is missing.
std::unique_ptr<ProcessTreeCpu> open_own_process_tree_cpu();

}  // namespace quillora::platform
