#pragma once

#include <string>
#include <string_view>

#include "engine/common/folder_listing.h"

namespace quillora::controller {

// The text that the archive shows for a file's bytes: the bytes with line ends made "\n", or "" when
// they are not UTF-8.
std::string archive_text(std::string bytes);

// The text of the file name of a folder listing by the same rule, opened in the listed folder; "" for
// no name or on any failure.
std::string listed_text(const common::FolderListing& folder, std::string_view name);

}  // namespace quillora::controller
