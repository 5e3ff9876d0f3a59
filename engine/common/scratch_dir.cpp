/*
 * Makes a uniquely named folder, marks it in use and removes the whole tree when the object goes.
 */
#include "engine/common/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quillora::common {

ScratchDir::ScratchDir(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + parent.string());
    path_ = pattern;
    try {
        mark_ = InUseMark(path_);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the folder is removed here.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        throw;
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Members are destroyed after this body, so the mark outlasts the removal.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillora::common
