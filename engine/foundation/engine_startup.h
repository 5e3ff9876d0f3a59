#pragma once

namespace quillora::foundation {

// A step the program's entry adds to the front of the start-up (the extension backend's preparation).
// It runs before the folders and the log exist, so it logs nothing, and it never throws.
using StartupStep = void (*)();

// Adds a step to run first in start_engine, after those added before it. Not thread-safe: call from
// the starting thread, before start_engine.
void add_startup_step(StartupStep step);

// The engine's start-up, in its fixed order: the steps added with add_startup_step, the program
// folder, the per-user folder, the log with fault dumps and failure handlers, the first .env found,
// the archive folders' paths, the version, the settings map and the UI strings.
// Answers false when start-up cannot go on (per-user folder or log file cannot be made); the
// program then ends with a failure status. argv0 is the program's argv[0].
bool start_engine(const char* argv0);

}  // namespace quillora::foundation
