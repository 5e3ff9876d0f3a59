#pragma once

#include <filesystem>
#include <string>

namespace quillora::foundation {

// Process-wide places, set once by start_engine (init_paths) and read-only afterwards.
inline bool FROZEN = true;                       // always the built executable here
inline std::filesystem::path APP_DIR;            // folder of the running executable
inline std::filesystem::path USER_DATA_DIR;      // $APPDATA/Quillora, else $HOME/Quillora
inline std::filesystem::path RECORDINGS_DIR;
inline std::filesystem::path RECAPS_DIR;
inline std::filesystem::path TRANSCRIPTS_DIR;
inline std::filesystem::path SETTINGS_FILE;
inline std::string APP_VERSION;

// Computes every path above from the environment (common::user_data_dir_from_environment) and argv0 (the version is left to
// _read_app_version). Does not create anything.
void init_paths(const char* argv0);

// Creates USER_DATA_DIR (mode 0700) with missing parents; false when it cannot be made.
bool create_user_data_dir();

// The program version: the first non-blank first line of version.txt beside the program, else "3.5".
std::string _read_app_version();

}  // namespace quillora::foundation
