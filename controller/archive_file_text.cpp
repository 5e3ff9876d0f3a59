/*
 * Turns an archive file's bytes into display text: listed_text opens and reads the entry, then
 * archive_text checks the encoding and evens out line ends.
 */
#include "controller/archive_file_text.h"

#include <utility>

#include "engine/common/text.h"

namespace quillora::controller {

std::string archive_text(std::string bytes) {
    if (!common::is_valid_utf8(bytes)) return "";
    if (bytes.find('\r') == std::string::npos) return bytes;  // no copy for the usual file
    return common::normalize_newlines(bytes);
}

std::string listed_text(const common::FolderListing& folder, std::string_view name) {
    if (name.empty()) return "";
    try {
        const common::UniqueFd file = folder.open_entry(name);
        if (!file) return "";
        return archive_text(common::read_open_file(file.get(), name));
    } catch (...) {
        // One failing file loses only its own text, and Controller::sessions goes on with the
        // rest.
        return "";
    }
}

}  // namespace quillora::controller
