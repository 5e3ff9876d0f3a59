/*
 * Empties the web view's cache when the app version or the page files have changed since the last
 * run. page_stamp reduces the page folder to one time, page_cache_signature joins it to the
 * version, and _drop_stale_ui_cache compares the result with the stored setting.
 */
#include "app/page_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app/ui_folder.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"

namespace quillora::app {

namespace fs = std::filesystem;

fs::path webview_dir() { return foundation::USER_DATA_DIR / "webview"; }
fs::path webview_data_dir() { return webview_dir() / "data"; }
fs::path webview_cache_dir() { return webview_dir() / "cache"; }

std::int64_t page_stamp(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::int64_t newest = 0;
    bool any = false;
    for (const auto& entry : it) {
        // Subfolders are skipped, not searched, so a change only inside one leaves the stamp as it
        // was.
        if (!entry.is_regular_file(ec) || ec) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0) return 0;
        const std::int64_t seconds = info.st_mtim.tv_sec;  // whole seconds, the fraction dropped
        // The first file sets the value outright, so a time before 1970, such as -5, is not lost
        // to the initial 0.
        newest = any ? std::max<std::int64_t>(newest, seconds) : seconds;
        any = true;
    }
    return any ? newest : 0;
}

std::string page_cache_signature() { return foundation::APP_VERSION + "-" + std::to_string(page_stamp(ui_dir())); }

void _drop_stale_ui_cache() {
    const std::string signature = page_cache_signature();
    const auto stored = foundation::setting("ui_cache_sig");
    // A stored value that is no text counts as different.
    if (stored.is_string() && stored.get<std::string>() == signature) return;
    std::error_code ignored;
    // Only the cache folder goes; cookies and web storage under "data" stay. Removing before
    // storing the signature means an interruption between the two repeats the cleaning at the next
    // start.
    fs::remove_all(webview_cache_dir(), ignored);
    foundation::change_settings([&](foundation::Settings& s) { s["ui_cache_sig"] = signature; });
    foundation::_log.info("WebView2 cache emptied for UI %s", signature.c_str());
}

}  // namespace quillora::app
