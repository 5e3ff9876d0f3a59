#include "engine/common/user_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillora::common {

std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::filesystem::current_path();
}

std::filesystem::path user_data_dir_from_environment() {
    const char* appdata = std::getenv("APPDATA");
    std::filesystem::path root = (appdata && *appdata) ? std::filesystem::path(appdata) : home_folder();
    return root / "Quillora";
}

}  // namespace quillora::common
