#include "engine/common/folder_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "engine/common/errno_error.h"

namespace quillora::common {

namespace {

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether an entry is a folder, links followed; the type the listing gave is trusted when it is one.
// An entry that cannot be looked at (gone since, a dangling link) is no folder.
bool is_folder_entry(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info {};
    return ::fstatat(::dirfd(dir), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// A folder that is not there, as opposed to one that is there but cannot be listed.
bool is_missing(const std::filesystem::path& folder, int open_error) {
    if (open_error == ENOENT) return true;
    struct stat info {};
    return open_error == ENOTDIR && ::stat(folder.c_str(), &info) != 0;
}

}  // namespace

FolderListing::FolderListing(std::filesystem::path folder) : folder_(std::move(folder)) {
    dir_.reset(::opendir(folder_.c_str()));
    if (!dir_) {
        const int err = errno;
        if (is_missing(folder_, err)) return;
        throw_errno(err, "cannot list " + folder_.string());
    }
    std::vector<std::pair<std::size_t, bool>> listed;  // where each name starts, whether a folder
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (!entry) {
            if (errno != 0) throw_errno("cannot list " + folder_.string());
            break;
        }
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        listed.emplace_back(names_.size(), is_folder_entry(dir_.get(), *entry));
        const std::string_view name(entry->d_name);
        names_.insert(names_.end(), name.begin(), name.end());
        names_.push_back('\0');
    }
    // The names are in place for good now: the views are taken once the buffer no longer grows.
    entries_.reserve(listed.size());
    for (const auto& [start, is_folder] : listed) entries_.push_back(Entry{std::string_view(names_.data() + start), is_folder});
    index_.assign(std::bit_ceil(2 * entries_.size() + 1), 0);
    for (std::uint32_t k = 0; k < entries_.size(); ++k) index_[free_slot_or_match(entries_[k].name)] = k + 1;
}

std::size_t FolderListing::free_slot_or_match(std::string_view name) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(name) & mask;; slot = (slot + 1) & mask)
        if (index_[slot] == 0 || entries_[index_[slot] - 1].name == name) return slot;
}

std::optional<std::string_view> FolderListing::find(std::string_view name) const {
    if (index_.empty()) return std::nullopt;
    const std::uint32_t place = index_[free_slot_or_match(name)];
    if (place == 0) return std::nullopt;
    return entries_[place - 1].name;
}

UniqueFd FolderListing::open_entry(std::string_view name) const {
    // Only a listed name opens: it cannot reach beyond the folder, and it ends in its NUL already.
    const std::optional<std::string_view> listed = find(name);
    if (!listed) {
        errno = ENOENT;
        return UniqueFd();
    }
    return UniqueFd(::openat(::dirfd(dir_.get()), listed->data(), O_RDONLY | O_CLOEXEC));
}

std::optional<std::uintmax_t> FolderListing::file_size(std::string_view name) const {
    const std::optional<std::string_view> listed = find(name);
    struct stat info {};
    if (!listed || ::fstatat(::dirfd(dir_.get()), listed->data(), &info, 0) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uintmax_t>(info.st_size);
}

}  // namespace quillora::common
