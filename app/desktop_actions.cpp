// The bridge's desktop actions: opening media, folders and links, the clipboard and the recap export.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/api.h"
#include "app/bridge_arguments.h"
#include "app/recap_export.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "platform/desktop_shell.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed lookup, such as a denied folder, from throwing; it then
// counts as not existing.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Unlike text_argument, this keeps false values visible: null becomes "null" and 0 becomes "0".
std::string text_of(const Api::Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

bool _copy_to_clipboard(const std::string& text) { return platform::set_clipboard_text(text); }

bool Api::open_media(const Json& ts, const Json& kind) {
    const Json files = _ctl.session_files(ts);
    if (!files.is_object()) return false;
    // Only the exact text "video" selects the video; any other kind, null included, means the
    // audio entry.
    const char* key = kind.is_string() && kind.get<std::string>() == "video" ? "video" : "wav";
    const Json entry = files.value(key, Json());
    if (!entry.is_string() || entry.get<std::string>().empty()) return false;
    const fs::path path = entry.get<std::string>();
    if (!path_exists(path)) return false;
    // A file URI needs a full path, so a relative entry is first resolved against the working
    // directory.
    platform::open_with_default_application(platform::file_uri(fs::absolute(path)));
    return true;
}

bool Api::open_folder(const Json& which) {
    // The user data folder is the answer for every value but "extension", whose path comes from
    // the controller's settings; at() throws if that key is absent.
    fs::path target = foundation::USER_DATA_DIR;
    if (which.is_string() && which.get<std::string>() == "extension") {
        const Json view = _ctl.settings();
        target = view.at("extension_dir").get<std::string>();
    }
    if (!path_exists(target)) return false;
    platform::open_with_default_application(platform::file_uri(fs::absolute(target)));
    return true;
}

bool Api::open_link(const Json& url) {
    if (!url.is_string()) return false;
    const std::string& link = url.get_ref<const std::string&>();
    bool allowed = false;
    // Each prefix ends in a slash, so a longer host name that merely begins the same way does not
    // match.
    for (const auto prefix : _ALLOWED_LINK_PREFIXES) allowed = allowed || link.starts_with(prefix);
    if (!allowed) return false;
    try {
        platform::open_with_default_application(link);
    } catch (const std::exception& e) {
        // A failed opening is only logged, so true tells the page that the link was accepted, not
        // that a browser appeared.
        foundation::_log.warning("No browser opened the link: %s", e.what());
    }
    return true;
}

bool Api::copy_text(const Json& text) { return _copy_to_clipboard(text_argument(text)); }

std::optional<fs::path> Api::save_recap_file(const Json& ts) {
    const Json detail = _ctl.session_detail(ts);
    // Tested first because value() throws on a null.
    if (detail.is_null()) return std::nullopt;
    const Json recap = detail.value("recap", Json(""));
    if (!recap.is_string() || recap.get<std::string>().empty()) return std::nullopt;
    // Null until set_window has run, in which case there is no dialog to show and the export ends
    // without a file.
    platform::WindowHost* window = _window.load();
    if (window == nullptr) return std::nullopt;
    const Json title = detail.value("title", Json(""));
    const std::string suggested = suggested_recap_file_name(title.is_string() ? title.get<std::string>() : "", text_of(ts));
    const auto path = window->ask_save_path(suggested, "Testo (*.txt)", "*.txt");
    // No path or an empty one ends the export before anything is written; the path is returned
    // only after the write below.
    if (!path || path->empty()) return std::nullopt;
    write_exported_recap(*path, recap.get<std::string>());
    return path;
}

}  // namespace quillora::app
