/*
 * Replaces a recap with the user's edit, keeps the first version in the originals folder and can
 * put it back. That copy is the only record of an edit: save_edited_recap makes it,
 * recap_is_edited tests for it and restore_original_recap removes it. The copy is named by ts even
 * when recap_path points elsewhere.
 */
#include "engine/recap/archive_recap_editing.h"

#include <stdexcept>

#include "engine/common/file_copy.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/common/text_pieces.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"

namespace quillora::recap {

namespace fs = std::filesystem;

namespace {

fs::path default_recap_path(const std::string& ts) {
    return foundation::RECAPS_DIR / ("recap_" + ts + ".txt");
}

void require_safe(const std::string& ts) {
    if (!common::is_safe_session_timestamp(ts)) throw std::invalid_argument("Invalid session timestamp");
}

// The edited title keeps the look of the recap it replaces.
std::string title_head(std::string_view old_text, const std::string& title) {
    // old_text arrives trimmed, so its first characters decide: "# Old" with the title "New" gives
    // "# New" and a blank line.
    if (title.empty()) return "";
    if (old_text.starts_with("---")) return "--- TITOLO ---\n" + title + "\n\n";
    if (old_text.starts_with("#")) return "# " + title + "\n\n";
    return title + "\n\n";
}

std::string read_utf8(const fs::path& path) {
    std::string text = common::read_text_file(path.string());
    if (!common::is_valid_utf8(text)) throw std::runtime_error("Not a UTF-8 text file: " + path.string());
    return text;
}

}  // namespace

fs::path _recap_original_path(const std::string& ts) {
    require_safe(ts);
    return foundation::RECAPS_DIR / "originals" / ("recap_" + ts + ".txt");
}

fs::path save_edited_recap(const std::string& ts, const std::optional<std::string>& title,
                           const std::optional<std::string>& body, const std::optional<fs::path>& recap_path) {
    // This also checks ts, which default_recap_path below does not, so an unsafe one throws before
    // any file is touched.
    const fs::path original = _recap_original_path(ts);
    const std::string clean_title = common::collapse_whitespace(title.value_or(""));
    const fs::path path = recap_path.value_or(default_recap_path(ts));
    const bool exists = fs::exists(path);
    const std::string old_text = exists ? common::trim(read_utf8(path)) : "";

    const std::string text = title_head(old_text, clean_title) + common::trim(body.value_or("")) + "\n";

    // Must come before the write, which replaces the old text. A second edit finds the copy and
    // leaves it alone; otherwise the copy would become the first edit. A recap that did not exist
    // gets no copy.
    if (exists && !fs::exists(original)) {
        fs::create_directories(original.parent_path());
        common::copy_file_with_times(path, original);
    }
    common::write_file_atomic(path.string(), text);
    foundation::_log.info("Recap edited by the user for %s", ts.c_str());
    return path;
}

bool recap_is_edited(const std::string& ts) {
    // The check comes first because _recap_original_path throws on an unsafe ts; here the answer
    // is just false.
    return common::is_safe_session_timestamp(ts) && fs::exists(_recap_original_path(ts));
}

std::optional<fs::path> restore_original_recap(const std::string& ts, const std::optional<fs::path>& recap_path) {
    const fs::path original = _recap_original_path(ts);
    if (!fs::exists(original)) return std::nullopt;
    const fs::path path = recap_path.value_or(default_recap_path(ts));
    common::copy_file_with_times(original, path);
    // Last on purpose: if copying back throws, the first version is still there for another try.
    fs::remove(original);
    foundation::_log.info("Original recap restored for %s", ts.c_str());
    return path;
}

}  // namespace quillora::recap
