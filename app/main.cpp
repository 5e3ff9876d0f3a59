/*
 * Starts the engine, then reads the command line to choose between the app, the local bridge alone
 * and a printed text. main registers the backend's preparation before the engine start that is to
 * run it, lets run_main pick one path and ends the process with its status.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "app/run_app.h"
#include "backend/preparation.h"
#include "backend/service_start.h"
#include "engine/foundation/engine_startup.h"
#include "engine/foundation/paths.h"

namespace {

constexpr const char* HELP_TEXT =
    "Quillora - records calls, transcribes them with Whisper and writes the recap\n"
    "with GPT. A Brenvale app.\n"
    "\n"
    "The window is an HTML/CSS/JS page (the folder ui/) shown in a WebKitGTK\n"
    "window. All the logic stays in the engine (recording, merge, pipeline) and\n"
    "in the controller (session flow); the page talks to them through the bridge\n"
    "class Api and polls its state.\n"
    "\n"
    "Usage:\n"
    "  quillora                  start the app\n"
    "  quillora --backend-only   only the local bridge for the Chrome extension\n"
    "  quillora --version        print the version\n";

// Compares whole arguments from index 1, skipping the program name, so "--version=1" does not
// match "--version".
bool has_option(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == option) return true;
    return false;
}

int run_main(int argc, char** argv) {
    // The order of the tests sets precedence: --backend-only given with --version runs the
    // backend. Unknown options fall through to the app.
    if (has_option(argc, argv, "--backend-only")) return quillora::backend::_start_flask_backend_only();
    if (has_option(argc, argv, "--version")) {
        std::printf("Quillora v%s\n", quillora::foundation::APP_VERSION.c_str());
        return 0;
    }
    if (has_option(argc, argv, "--help") || has_option(argc, argv, "-h")) {
        std::printf("%s\n", HELP_TEXT);
        return 0;
    }
    return quillora::app::run_app();
}

}  // namespace

int main(int argc, char** argv) {
    // The service is prepared before the engine's own steps.
    quillora::foundation::add_startup_step(quillora::backend::prepare_backend);
    // Comes before the options are read, so even --version needs a successful engine start.
    if (!quillora::foundation::start_engine(argv[0])) return EXIT_FAILURE;
    const int status = run_main(argc, argv);
    // Background threads may still run: end without static destructors, with every stream flushed
    // (log records are flushed as they are written).
    std::fflush(nullptr);
    // _exit does not flush stdio itself; without the call above, text printed to a pipe could be
    // lost.
    _exit(status);
}
