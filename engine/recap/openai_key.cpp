#include "engine/recap/openai_key.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"

namespace quillora::recap {

namespace {

// The key saved while the program runs; none until the first save.
std::mutex saved_key_mutex;
std::optional<std::string> saved_key;

}  // namespace

std::pair<bool, std::optional<std::string>> save_openai_api_key(const std::string& key) {
    try {
        if (!foundation::create_user_data_dir())
            throw std::runtime_error("cannot create the folder " + foundation::USER_DATA_DIR.string());
        std::string line = "OPENAI_API_KEY=" + foundation::_protect_secret(key) + "\n";
        common::write_file_atomic((foundation::USER_DATA_DIR / ".env").string(), line, 0600);
    } catch (const std::exception& e) {
        return {false, std::string(e.what())};
    }
    std::lock_guard lock(saved_key_mutex);
    saved_key = key;
    return {true, std::nullopt};
}

std::string current_openai_api_key() {
    {
        std::lock_guard lock(saved_key_mutex);
        if (saved_key) return common::trim(*saved_key);
    }
    const char* value = std::getenv("OPENAI_API_KEY");
    return value ? common::trim(value) : "";
}

}  // namespace quillora::recap
