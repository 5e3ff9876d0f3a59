#pragma once

#include <filesystem>
#include <string_view>

namespace quillora::common {

// A private folder (mode 0700, unique name made by mkdtemp) that is removed with everything in it
// when the object goes. Files inside may then keep plain, meaningful names.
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
};

}  // namespace quillora::common
