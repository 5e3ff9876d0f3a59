/*
 * Works out the per-user folder's path afresh on each call; whoever needs the folder itself has to
 * create it.
 */
#include "engine/common/user_folder.h"

#include <cstdlib>

#include "platform/home_folder.h"

namespace quillora::common {

std::filesystem::path user_data_dir_from_environment() {
    const char* appdata = std::getenv("APPDATA");
    std::filesystem::path root = (appdata && *appdata) ? std::filesystem::path(appdata) : platform::home_folder();
    return root / "Quillora";
}

}  // namespace quillora::common
