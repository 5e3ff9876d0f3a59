// The extension service alone over the per-user folder given as argument, on a free loopback port
// that it prints as its first line; it serves until killed.
#include <cstdio>

#include "backend/backend.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: backend_bench_service <user data folder>\n");
        return 2;
    }
    quillora::backend::Backend service(argv[1]);
    const int port = service.bind(0);
    if (port < 0) return 1;
    std::printf("%d\n", port);
    std::fflush(stdout);
    return service.listen() ? 0 : 1;
}
