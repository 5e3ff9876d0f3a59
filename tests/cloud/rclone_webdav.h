#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/process.h"
#include "tests/support/temp_dir.h"

namespace quillora::testing {

// A real WebDAV server (rclone serve webdav) on a free loopback port, serving a fresh folder with
// Basic authentication as user "u", password "p". Stopped with its process group when it goes.
class RcloneWebdav {
public:
    // extra_args go to "rclone serve webdav" (e.g. "--bwlimit", "64k" for a slow server).
    explicit RcloneWebdav(const std::vector<std::string>& extra_args = {});
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& root() const { return root_.path(); }

private:
    TempDir root_, scratch_;
    int port_ = 0;
    std::optional<common::Child> server_;
};

// A loopback port that nothing listens on.
int closed_loopback_port();

}  // namespace quillora::testing
