#pragma once

#include <filesystem>
#include <string_view>

#include "engine/common/in_use_mark.h"

namespace quillora::common {

// A private file (mkstemps, mode 0600) holding the given content, removed when the object goes, and
// marked in use while it lives (see in_use_mark.h).
class TempFile {
public:
    // Creates <folder>/<prefix>XXXXXX<suffix>, writes content and closes it. Throws
    // std::system_error when the file cannot be made or written (nothing is left behind then).
    TempFile(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
             std::string_view content);
    ~TempFile();  // removal errors are ignored
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    InUseMark mark_;
};

}  // namespace quillora::common
