// The fake OpenAI service as a program of its own:
//   fake_openai_server [--port N] [--key KEY]
// It prints "OPENAI_BASE_URL=<url>" on one line and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fakes/openai/fake_openai_server.h"

int main(int argc, char** argv) {
    int port = 0;
    std::string key = "sk-test-key-0123456789";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--port") port = std::atoi(argv[i + 1]);
        else if (option == "--key") key = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--port N] [--key KEY]\n", argv[0]);
            return 2;
        }
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the server's threads start

    quillora::fakes::FakeOpenAIServer server(key, port);
    std::printf("OPENAI_BASE_URL=%s\n", server.base_url().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
