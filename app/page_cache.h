#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora::app {

// The web view's profile in the per-user folder: WebKit keeps its storage (cookies, web storage)
// under "data" and every cache (HTTP cache and the rest) under "cache".
std::filesystem::path webview_dir();
std::filesystem::path webview_data_dir();
std::filesystem::path webview_cache_dir();

// The newest modification time, in whole seconds, of the regular files directly in folder; 0 when
// it is missing, cannot be listed, holds no file or a time cannot be read.
std::int64_t page_stamp(const std::filesystem::path& folder);

// "<APP_VERSION>-<stamp of the page folder>".
std::string page_cache_signature();

// Empties the web view's caches when the signature differs from the stored "ui_cache_sig", then
// stores and saves it and logs "WebView2 cache emptied for UI %s". Deletion errors are ignored.
// Runs on the main thread before the web view opens its profile.
void _drop_stale_ui_cache();

}  // namespace quillora::app
