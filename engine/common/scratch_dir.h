#pragma once

#include <filesystem>
#include <string_view>

#include "engine/common/in_use_mark.h"

namespace quillora::common {

// A private folder (mode 0700, unique name made by mkdtemp) that is removed with everything in it
// when the object goes. Files inside may then keep plain, meaningful names. The folder is marked in
// use while the object lives, so that a later run may sweep it away only once this one has ended.
class ScratchDir {
public:
    // Makes parent/<prefix>XXXXXX. Throws std::system_error when it cannot be made.
    ScratchDir(const std::filesystem::path& parent, std::string_view prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    InUseMark mark_;
};

}  // namespace quillora::common
