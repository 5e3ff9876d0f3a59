#pragma once

#include <filesystem>
#include <string>

#include "engine/common/scratch_dir.h"

namespace quillora::testing {

// A fresh private folder under the system's temporary folder, removed with everything in it.
class TempDir : public common::ScratchDir {
public:
    TempDir() : ScratchDir(std::filesystem::temp_directory_path(), "quillora-test-") {}
};

// Sets an environment variable for the life of the object, then restores what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // value nullptr unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// The temporary home of this test process (APPDATA, HOME and XDG_CONFIG_HOME point inside it).
const std::filesystem::path& test_home();

}  // namespace quillora::testing
