// The upload service alone in a process of its own, on a free loopback port that it prints first,
// over the per-user folder of APPDATA: a program that a test can kill mid-upload as a crash would.
#include <cstdio>

#include "backend/backend.h"
#include "engine/common/user_folder.h"

int main() {
    quillora::backend::Backend backend(quillora::common::user_data_dir_from_environment());
    const int port = backend.bind(0);
    if (port <= 0) return 1;
    std::printf("%d\n", port);
    std::fflush(stdout);
    return backend.listen() ? 0 : 1;
}
