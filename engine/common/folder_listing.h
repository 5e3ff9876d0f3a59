#pragma once

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/common/unique_fd.h"

namespace quillora::common {

// The entries of one folder, listed once: every name kept in one buffer, looked up through a hash index,
// and the folder kept open so that an entry opens without walking the folder's path again.
// Move-only; the names stay valid as long as the listing lives (moves included). Not synchronised,
// but its const members may be called from several threads at once.
class FolderListing {
public:
    struct Entry {
        std::string_view name;
        bool is_folder;  // a folder, or a link to one
    };

    // Lists folder. A missing folder lists nothing; any other failure to open or read it throws
    // std::system_error naming the folder.
    explicit FolderListing(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // Every entry but "." and "..", in the order the system listed them.
    const std::vector<Entry>& entries() const { return entries_; }

    // The listing's own copy of name when the folder held an entry so named (file or folder), else
    // nothing. The answer stays valid as long as the listing.
    std::optional<std::string_view> find(std::string_view name) const;

    // The entry of this listing named name opened read-only, or an empty descriptor when the listing
    // has no such entry or it cannot be opened (gone since, no right); errno then tells why.
    UniqueFd open_entry(std::string_view name) const;

    // The size of the entry of this listing named name when it is a regular file, links followed;
    // nothing when the listing has no such entry or it is no regular file (any more).
    std::optional<std::uintmax_t> file_size(std::string_view name) const;

private:
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

    // The slot of index_ that holds name, or else the free one where its probe ends.
    std::size_t free_slot_or_match(std::string_view name) const;

    std::filesystem::path folder_;
    std::unique_ptr<DIR, CloseDir> dir_;
    std::vector<char> names_;              // each name followed by a NUL
    std::vector<Entry> entries_;
    // Open addressing over entries_: 1 + an entry's place, 0 for a free slot; a power of two in size,
    // at least twice the entries.
    std::vector<std::uint32_t> index_;
};

}  // namespace quillora::common
