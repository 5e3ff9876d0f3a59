#include "engine/foundation/settings.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "engine/common/session_timestamp.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"

namespace quillora::foundation {

namespace fs = std::filesystem;

namespace {

// The settings values that are secrets: plain in memory, protected in the file.
constexpr const char* SECRET_KEYS[] = {"webdav_pass", "hf_token"};

// Guards the shared map and orders its changes and saves; re-entrant so that an edit may read a
// setting (or a UI string) without deadlocking its own thread.
std::recursive_mutex shared_mutex;
Settings shared_settings = Settings::object();
std::mutex save_mutex;      // two saves never write the file at once

// Far more than any settings map the program writes; a larger file is not loaded.
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;

// What a settings file holds: its object, or nothing; unusable when it is there (links followed)
// but cannot be taken: unreadable, not a JSON object, no regular file (a FIFO, a device) or too large.
// An empty file holds nothing worth keeping and is not unusable.
struct StoredSettings {
    std::optional<Settings> object;
    bool unusable = false;
};

StoredSettings read_stored_settings(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) return {};
    try {
        Settings parsed = Settings::parse(common::read_small_text_file(file.string(), MAX_SETTINGS_BYTES));
        if (parsed.is_object()) return {std::move(parsed), false};
    } catch (const std::exception&) {
    }
    const bool empty_file = fs::is_regular_file(status) && fs::file_size(file, ec) == 0 && !ec;
    return {std::nullopt, !empty_file};
}

// A settings file the program cannot read is kept beside it under a new name instead of being
// overwritten, so a hand edit gone wrong can be recovered.
void set_aside_unusable_file(const fs::path& file) {
    if (!read_stored_settings(file).unusable) return;
    const std::string stamp = common::format_session_timestamp(std::time(nullptr));
    fs::path aside = file;
    aside += ".bad-" + stamp;
    std::error_code ec;
    for (int n = 1; fs::exists(aside, ec); ++n) {
        aside = file;
        aside += ".bad-" + stamp + "-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
}

}  // namespace

const Settings& default_settings() {
    static const Settings defaults = {
        {"language", "it"},
        {"gpt_model", "gpt-5.6-sol"},
        {"hf_token", ""},
        {"diarization_enabled", false},
        {"mic_delay_ms", 0},
    };
    return defaults;
}

Settings _load_settings() {
    Settings result = default_settings();
    try {
        const auto stored = read_stored_settings(SETTINGS_FILE).object;
        if (!stored) return result;
        for (const auto& [key, value] : stored->items()) result[key] = value;
        for (const char* key : SECRET_KEYS) {
            if (result.contains(key) && result[key].is_string())
                result[key] = _unprotect_secret(result[key].get<std::string>());
        }
        return result;
    } catch (const std::exception&) {
        return default_settings();
    }
}

void _save_settings(const Settings& s) { (void)_save_settings_reporting(s); }

std::optional<std::string> _save_settings_reporting(const Settings& s) {
    try {
        std::lock_guard lock(save_mutex);
        std::error_code ec;
        if (!fs::is_directory(USER_DATA_DIR, ec) && !create_user_data_dir())
            return "cannot create the folder " + USER_DATA_DIR.string();
        Settings stored = s;
        for (const char* key : SECRET_KEYS) {
            if (stored.contains(key) && stored[key].is_string() && !stored[key].get<std::string>().empty())
                stored[key] = _protect_secret(stored[key].get<std::string>());
        }
        const std::string text = stored.dump(2, ' ', true);
        set_aside_unusable_file(SETTINGS_FILE);
        common::write_file_atomic(SETTINGS_FILE.string(), text, 0600);
        return std::nullopt;
    } catch (const std::exception& e) {
        // A failed save changes nothing on disk.
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown failure");
    }
}

void load_shared_settings() {
    Settings fresh = _load_settings();
    std::lock_guard lock(shared_mutex);
    shared_settings = std::move(fresh);
}

Settings settings_snapshot() {
    std::lock_guard lock(shared_mutex);
    return shared_settings;
}

nlohmann::ordered_json setting(const std::string& key, const nlohmann::ordered_json& fallback) {
    std::lock_guard lock(shared_mutex);
    const auto it = shared_settings.find(key);
    return it == shared_settings.end() ? fallback : *it;
}

void change_settings(const std::function<void(Settings&)>& edit) { (void)change_settings_reporting(edit); }

std::optional<std::string> change_settings_reporting(const std::function<void(Settings&)>& edit) {
    std::lock_guard lock(shared_mutex);
    // Edited as a copy: a change whose save fails must not reach the file with the next save.
    Settings changed = shared_settings;
    edit(changed);
    if (std::optional<std::string> failure = _save_settings_reporting(changed)) return failure;
    shared_settings = std::move(changed);
    return std::nullopt;
}

bool is_truthy(const nlohmann::ordered_json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    // json's empty() is false for every string, even "": the text itself is asked.
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

}  // namespace quillora::foundation
