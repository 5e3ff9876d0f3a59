#include "engine/foundation/dotenv.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "engine/common/text.h"
#include "engine/foundation/dotenv_parser.h"
#include "engine/foundation/log.h"
#include "engine/foundation/openai_key_slot.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"
#include "platform/home_folder.h"

namespace quillora::foundation {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> dotenv_candidates() {
    std::vector<fs::path> candidates{APP_DIR / ".env", USER_DATA_DIR / ".env"};
    std::error_code ec;
    if (fs::path cwd = fs::current_path(ec); !ec) candidates.push_back(cwd / ".env");
    candidates.push_back(platform::home_folder() / ".env");
    return candidates;
}

constexpr const char* OPENAI_KEY_NAME = "OPENAI_API_KEY";

// The key goes into the in-memory slot, never into the environment (openai_key_slot.h); a key
// that is too long is dropped, saying only where it was.
void hold_openai_key(const std::string& value, const std::string& source) {
    const std::string plain = _unprotect_secret(value);
    if (openai_key_too_long(plain)) {
        _log.warning("The OpenAI key in %s is longer than %zu characters; it is not used", source.c_str(),
                     MAX_OPENAI_KEY_CHARS);
        set_openai_api_key(std::nullopt);
        return;
    }
    set_openai_api_key(plain);
}

// What the kernel lets a program start with: no environment string ("NAME=value" and its NUL) over
// 32 pages, and arguments and environment together within a quarter of the stack limit, never over
// 6 MiB. The environment is held to half of that, the rest left for the arguments. One entry beyond
// makes every later start of a child fail ("Argument list too long"), WebKit's own processes among them.
constexpr std::size_t LARGEST_START_BLOCK = 6 * 1024 * 1024;

bool fits_in_environment(const std::string& name, const std::string& value) {
    const std::size_t entry_bytes = name.size() + 1 + value.size() + 1;
    if (entry_bytes > 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) return false;
    std::size_t total = entry_bytes + sizeof(char*);
    for (char** e = environ; e && *e; ++e) {
        const bool replaced = std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=';
        if (!replaced) total += std::strlen(*e) + 1 + sizeof(char*);
    }
    const long arg_max = ::sysconf(_SC_ARG_MAX);  // a quarter of the stack limit, at least 128 KiB
    const std::size_t start_block = arg_max > 0 ? std::min(static_cast<std::size_t>(arg_max), LARGEST_START_BLOCK)
                                                : LARGEST_START_BLOCK;
    return total <= start_block / 2;
}

}  // namespace

bool load_dotenv_file(const fs::path& file) {
    std::string text;
    try {
        text = common::read_text_file(file.string());
    } catch (const std::exception& e) {
        _log.warning("Cannot read %s: %s", file.c_str(), e.what());
        return false;
    }
    if (!common::is_valid_utf8(text)) {
        _log.warning("Cannot read %s: the file is not valid UTF-8", file.c_str());
        return false;
    }
    const DotenvContent content = parse_dotenv(text);
    for (int line : content.unparsed_lines)
        _log.warning("Skipped line %d of %s: it is not a NAME=value line", line, file.c_str());
    for (const auto& entry : content.entries) {
        if (entry.name == OPENAI_KEY_NAME)
            hold_openai_key(entry.value, file.string());
        else if (fits_in_environment(entry.name, entry.value))
            ::setenv(entry.name.c_str(), entry.value.c_str(), 1);
        else
            _log.warning("Skipped %s in %s: its value of %zu bytes does not fit in the environment that programs "
                         "start with", entry.name.c_str(), file.c_str(), entry.value.size());
    }
    return true;
}

std::optional<fs::path> load_first_dotenv() {
    std::optional<fs::path> loaded;
    try {
        if (const char* key = std::getenv(OPENAI_KEY_NAME)) {
            hold_openai_key(key, "the environment");
            ::unsetenv(OPENAI_KEY_NAME);
        }
        for (const fs::path& candidate : dotenv_candidates()) {
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec)) continue;
            if (load_dotenv_file(candidate)) loaded = candidate;
            break;  // the first file found wins, even when it could not be read
        }
    } catch (const std::exception& e) {
        _log.warning("Loading the .env file failed: %s", e.what());
    }
    return loaded;
}

}  // namespace quillora::foundation
