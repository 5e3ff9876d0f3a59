#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillora::recap {

// recaps/originals/recap_<ts>.txt: the recap as it was before the user's first edit. Creates nothing.
// Throws std::invalid_argument for a timestamp that could name a file outside the archive.
std::filesystem::path _recap_original_path(const std::string& ts);

// Writes the user's title and body over the recap (recap_path, else recaps/recap_<ts>.txt), keeping
// the head style of the text it replaces; before the first edit the old file is set aside with its
// times. Answers the path written. File failures and an unsafe timestamp throw.
std::filesystem::path save_edited_recap(const std::string& ts, const std::optional<std::string>& title,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::filesystem::path>& recap_path);

// Whether the first version is set aside, that is, the user's edit is in place.
bool recap_is_edited(const std::string& ts);

// Puts the first version back over the recap (recap_path, else recaps/recap_<ts>.txt) and drops the
// copy. Answers the path restored, or nothing when there was no copy. Failures throw.
std::optional<std::filesystem::path> restore_original_recap(const std::string& ts,
                                                             const std::optional<std::filesystem::path>& recap_path);

}  // namespace quillora::recap
