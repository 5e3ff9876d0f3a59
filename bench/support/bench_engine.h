#pragma once

#include <cstdlib>
#include <filesystem>

#include "backend/preparation.h"
#include "engine/foundation/engine_startup.h"
#include "tests/support/temp_dir.h"

namespace quillora::bench {

// Starts the engine in a throw-away user folder, so that a run touches nothing of the real user's.
inline bool start_engine_in(const testing::TempDir& home, const char* argv0) {
    std::filesystem::create_directories(home / "appdata");
    setenv("APPDATA", (home / "appdata").c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    foundation::add_startup_step(backend::prepare_backend);
    return foundation::start_engine(argv0);
}

}  // namespace quillora::bench
