#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quillora::testing {

// A desktop whose default application for web links, folders and WAV recordings is a script that
// notes what it was given, one line a call, and the names in its environment.
struct TestDesktopHandler {
    TempDir data;
    ScopedEnv data_home{"XDG_DATA_HOME", (data / "share").c_str()};
    std::filesystem::path opened = data / "opened.txt";
    std::filesystem::path environment = data / "environment.txt";

    TestDesktopHandler() {
        namespace fs = std::filesystem;
        fs::create_directories(data / "share" / "applications");
        const fs::path script = data / "opener.sh";
        std::ofstream(script) << "#!/bin/sh\nenv | cut -d= -f1 >> '" << environment.string() << "'\nprintf '%s\\n' \"$1\" >> '"
                              << opened.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(data / "share" / "applications" / "quillora-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;inode/directory;audio/x-wav;\n";
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        fs::create_directories(config);
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                                   "x-scheme-handler/https=quillora-test-opener.desktop\n"
                                                   "inode/directory=quillora-test-opener.desktop\n"
                                                   "audio/x-wav=quillora-test-opener.desktop\n";
    }
    std::vector<std::string> lines() const { return lines_of(opened); }
    // The names in the environments the script was started with, all calls together.
    std::vector<std::string> environment_names() const { return lines_of(environment); }

private:
    static std::vector<std::string> lines_of(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

}  // namespace quillora::testing
