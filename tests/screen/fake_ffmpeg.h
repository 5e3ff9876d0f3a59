#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillora::testing {

// The fake ffmpeg script (tests/fakes/ffmpeg) copied into a folder of its own and put first on
// PATH for the life of the object. Each instance has its own path, so the process-wide probe caches
// never carry over from one test to the next. Steer it with ScopedEnv on the FAKE_FFMPEG_* names.
class FakeFfmpeg {
public:
    FakeFfmpeg();
    const std::filesystem::path& path() const { return path_; }
    // The argument lines of every run so far.
    std::vector<std::string> calls() const;

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::filesystem::path calls_file_;
    ScopedEnv path_env_;
    ScopedEnv calls_env_;
};

// PATH pointing at an empty folder for the life of the object: no ffmpeg to find.
class NoFfmpeg {
public:
    NoFfmpeg() : path_env_("PATH", dir_.path().c_str()) {}

private:
    TempDir dir_;
    ScopedEnv path_env_;
};

}  // namespace quillora::testing
