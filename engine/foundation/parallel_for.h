#pragma once

#include <cstddef>
#include <functional>

namespace quillora::foundation {

// Runs body(i) for every i in [0, count) on the calling thread and up to workers background threads,
// and returns once every started call has ended. When calls throw, the failure of the lowest i is
// rethrown here, as a plain loop would have thrown it first; indexes above a failure may be skipped.
// body runs on several threads at once: it must not need a lock that the caller holds.
void parallel_for(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& body);

}  // namespace quillora::foundation
