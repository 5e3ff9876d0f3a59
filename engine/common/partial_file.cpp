#include "engine/common/partial_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "engine/common/errno_error.h"

namespace quillora::common {

namespace {

constexpr std::string_view PREFIX = ".partial-";
constexpr std::size_t RANDOM_CHARS = 6;

void sync_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());  // the rename's durability only; a failure here loses nothing now
}

}  // namespace

PartialFile::PartialFile(std::filesystem::path final_path) : final_path_(std::move(final_path)) {
    const std::string suffix = "-" + final_path_.filename().string();
    std::string pattern =
        (final_path_.parent_path() / (std::string(PREFIX) + std::string(RANDOM_CHARS, 'X') + suffix)).string();
    UniqueFd fd(::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!fd) throw_errno("cannot create a file beside " + final_path_.string());
    path_ = pattern;
    try {
        mark_ = InUseMark(std::move(fd));
    } catch (...) {
        ::unlink(path_.c_str());
        throw;
    }
}

PartialFile::~PartialFile() {
    if (!committed_) ::unlink(path_.c_str());
}

void PartialFile::commit() {
    // Whoever wrote the file wrote it through a descriptor of its own; fsync on ours flushes the
    // same file, so a power cut after the rename cannot leave the final name on missing data.
    if (::fsync(mark_.fd()) != 0) throw_errno("cannot flush " + path_.string());
    if (::rename(path_.c_str(), final_path_.c_str()) != 0) throw_errno("cannot rename into " + final_path_.string());
    committed_ = true;
    sync_folder(final_path_.parent_path());
}

bool is_partial_file_name(std::string_view name) {
    return name.starts_with(PREFIX) && name.size() > PREFIX.size() + RANDOM_CHARS + 1 &&
           name[PREFIX.size() + RANDOM_CHARS] == '-';
}

}  // namespace quillora::common
