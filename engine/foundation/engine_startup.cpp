#include "engine/foundation/engine_startup.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include "engine/common/crash_leftovers.h"
#include "engine/foundation/dotenv.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/threads.h"

namespace quillora::foundation {

namespace {

std::vector<StartupStep>& startup_steps() {
    static std::vector<StartupStep> steps;
    return steps;
}

// A run that crashed or was killed may have left half-made files in the recordings folder and its
// own files in the temporary folder; only what no live run still uses goes.
void remove_leftovers_of_earlier_runs() {
    std::error_code ec;
    const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(ec);
    for (const auto& removed : common::remove_crash_leftovers(RECORDINGS_DIR, ec ? std::filesystem::path() : temp_dir))
        _log.info("Removed a leftover of an earlier run: %s", removed.c_str());
}

}  // namespace

void add_startup_step(StartupStep step) { startup_steps().push_back(step); }

bool start_engine(const char* argv0) {
    // A child or a peer that goes away must show as a write error, never end the process.
    std::signal(SIGPIPE, SIG_IGN);

    for (const StartupStep step : startup_steps()) step();
    init_paths(argv0);
    if (!create_user_data_dir()) {
        std::fprintf(stderr, "Quillora: cannot create the user data folder %s\n", USER_DATA_DIR.c_str());
        return false;
    }
    if (!setup_logging(USER_DATA_DIR / "quillora.log")) return false;
    install_failure_handlers();
    remove_leftovers_of_earlier_runs();
    load_first_dotenv();
    APP_VERSION = _read_app_version();
    load_shared_settings();
    // The UI strings are a constant table: nothing to set up.
    return true;
}

}  // namespace quillora::foundation
