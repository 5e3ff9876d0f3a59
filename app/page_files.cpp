/*
 * Decides by comparing canonical paths. The constructor resolves the folder, and each query
 * resolves the requested file and checks that the folder's path begins it.
 */
#include "app/page_files.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace quillora::app {

namespace fs = std::filesystem;

PageFiles::PageFiles(const fs::path& folder) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (!ec && fs::is_directory(root, ec)) root_ = std::move(root);
}

bool PageFiles::serves(std::string_view request_path) const {
    // A string_view may hold a NUL, at which the system's file calls would end the path.
    if (!root_ || !request_path.starts_with("/") || request_path.find('\0') != std::string_view::npos) return false;
    std::string relative(request_path.substr(1));
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    std::error_code ec;
    const fs::path real = fs::canonical(*root_ / relative, ec);
    if (ec || !fs::is_regular_file(real, ec)) return false;
    // Inside the folder: the folder's own parts begin the file's.
    const auto [in_root, in_file] = std::mismatch(root_->begin(), root_->end(), real.begin(), real.end());
    // Whole path components are compared, not characters, so /srv/ui-old/a.js does not pass for
    // /srv/ui.
    return in_root == root_->end() && in_file != real.end();
}

}  // namespace quillora::app
