/*
 * Creates a uniquely named file, fills it, then marks it in use until the object removes it.
 */
#include "engine/common/temp_file.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "engine/common/errno_error.h"
#include "engine/common/unique_fd.h"

namespace quillora::common {

namespace {

void write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        // write may accept only part of the content, so the loop drops what was written and goes
        // on with the rest.
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno("write temporary file");
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

TempFile::TempFile(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                   std::string_view content) {
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps fills in the XXXXXX in place, hence the writable, null-terminated copy, and needs
    // the suffix length to find them.
    UniqueFd fd(::mkstemps(name.data(), static_cast<int>(suffix.size())));
    if (!fd) throw_errno("create temporary file in " + folder.string());
    // Set before anything can fail below, since the cleanup removes by this path.
    path_ = name.data();
    try {
        write_all(fd.get(), content);
        // The descriptor goes to the mark only after the last write, as fd is given up here.
        mark_ = InUseMark(std::move(fd));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        throw;
    }
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace quillora::common
