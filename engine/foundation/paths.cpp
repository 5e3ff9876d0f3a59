#include "engine/foundation/paths.h"

#include <unistd.h>

#include <system_error>
#include <vector>

#include "engine/common/text.h"
#include "engine/common/user_folder.h"

namespace quillora::foundation {

namespace fs = std::filesystem;

namespace {

fs::path running_executable(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe;
    if (argv0 && *argv0) return fs::absolute(argv0, ec);
    return fs::current_path(ec) / "quillora";
}

// The version from one candidate file: its first line, trimmed; nothing when missing, unreadable,
// not UTF-8 or blank.
std::string version_from(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {};
    try {
        const std::string text = common::read_text_file(file.string());
        if (!common::is_valid_utf8(text)) return {};
        return common::trim(text.substr(0, text.find_first_of("\r\n")));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void init_paths(const char* argv0) {
    FROZEN = true;
    APP_DIR = running_executable(argv0).parent_path();
    USER_DATA_DIR = common::user_data_dir_from_environment();
    RECORDINGS_DIR = USER_DATA_DIR / "recordings";
    RECAPS_DIR = USER_DATA_DIR / "recaps";
    TRANSCRIPTS_DIR = USER_DATA_DIR / "transcripts";
    SETTINGS_FILE = USER_DATA_DIR / "settings.json";
}

bool create_user_data_dir() {
    std::error_code ec;
    fs::create_directories(USER_DATA_DIR, ec);
    if (!fs::is_directory(USER_DATA_DIR, ec)) return false;
    // The folder may already exist (the extension backend made it first): it is private all the same.
    fs::permissions(USER_DATA_DIR, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

std::string _read_app_version() {
    // The built program's own files sit in its folder, so both candidates are the same file here.
    for (const fs::path& folder : {APP_DIR}) {
        if (std::string version = version_from(folder / "version.txt"); !version.empty()) return version;
    }
    return "3.5";
}

}  // namespace quillora::foundation
