/*
 * Saves the OpenAI key to disk and answers which key is in force. Saving writes the file first and
 * updates the in-memory slot only after that succeeds, and reading prefers the slot over the
 * environment.
 */
#include "engine/recap/openai_key.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "engine/common/text.h"
#include "engine/foundation/openai_key_slot.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"

namespace quillora::recap {

std::pair<bool, std::optional<std::string>> save_openai_api_key(const std::string& key) {
    try {
        if (!foundation::create_user_data_dir())
            throw std::runtime_error("cannot create the folder " + foundation::USER_DATA_DIR.string());
        std::string line = "OPENAI_API_KEY=" + foundation::_protect_secret(key) + "\n";
        // Mode 0600 limits the file to its owner.
        common::write_file_atomic((foundation::USER_DATA_DIR / ".env").string(), line, 0600);
    } catch (const std::exception& e) {
        return {false, std::string(e.what())};
    }
    foundation::set_openai_api_key(key);
    return {true, std::nullopt};
}

std::string current_openai_api_key() {
    // A held key wins even when it is blank: the answer is then "" and the environment is not
    // consulted.
    if (const auto held = foundation::held_openai_api_key()) return common::trim(*held);
    // Only a process that did not go through the engine's start-up still has it there.
    const char* value = std::getenv("OPENAI_API_KEY");
    return value ? common::trim(value) : "";
}

}  // namespace quillora::recap
