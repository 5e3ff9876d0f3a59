#pragma once

namespace quillora::foundation {

// The engine's start-up, in its fixed order: the extension backend's preparation, the program
// folder, the per-user folder, the log with fault dumps and failure handlers, the first .env found,
// the archive folders' paths, the version, the settings map and the UI strings.
// Answers false when start-up cannot go on (per-user folder or log file cannot be made); the
// program then ends with a failure status. argv0 is the program's argv[0].
bool start_engine(const char* argv0);

}  // namespace quillora::foundation
