#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillora::app {

// Which files of the page folder the page server may send: regular files inside the folder, once
// every symbolic link on the way is followed, so that no link leads out of it. Const members may
// be called from any thread.
class PageFiles {
public:
    // The folder is resolved once, now; a folder that is not there serves nothing.
    explicit PageFiles(const std::filesystem::path& folder);

    // Whether the decoded request path ("/index.html"; one ending in "/" stands for its
    // "index.html") names such a file.
    bool serves(std::string_view request_path) const;

private:
    std::optional<std::filesystem::path> root_;
};

}  // namespace quillora::app
