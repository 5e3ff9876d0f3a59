// The settings page: its view, saving the settings and the OpenAI key, and trying the key and a
// WebDAV folder.
#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "controller/controller.h"
#include "engine/common/scratch_dir.h"
#include "engine/common/secret_mask.h"
#include "engine/common/text.h"
#include "engine/foundation/openai_key_slot.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/ui_strings.h"
#include "engine/recap/cloud_storage.h"
#include "engine/recap/gpt_models.h"
#include "engine/recap/openai_client.h"
#include "engine/recap/openai_key.h"

namespace quillora::controller {

namespace fs = std::filesystem;
using foundation::S;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view OPENAI_KEY_PREFIX = "sk-";
constexpr std::string_view DEFAULT_WEBDAV_DIR = "Quillora";
constexpr std::size_t KEY_HINT_AFTER_CHARS = 8;  // shorter keys get no hint at all
constexpr std::size_t KEY_HINT_CHARS = 4;
// Each text of the WebDAV form, so that the settings file always stays far within the size it is
// read back at.
constexpr std::size_t MAX_SETTINGS_TEXT_CHARS = 2048;
constexpr const char* CLOUD_TEXT_FIELDS[] = {"url", "user", "password", "dir"};

// A key test is a page call the user waits for: a few seconds, no retries.
const recap::OpenAIClientOptions KEY_TEST_OPTIONS{
    std::chrono::milliseconds(5000), std::chrono::milliseconds(10000), 0,
    std::chrono::milliseconds(0), std::chrono::milliseconds(0)};

// "…" and the key's last 4 characters, for keys longer than 8 characters; else "".
std::string key_hint(const std::string& key) {
    std::vector<std::size_t> starts;  // where each character (code point) begins
    for (std::size_t i = 0; i < key.size(); ++i)
        if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= KEY_HINT_AFTER_CHARS) return "";
    return "\u2026" + key.substr(starts[starts.size() - KEY_HINT_CHARS]);
}

bool is_text_or_absent(const nlohmann::json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_null() || it->is_string();
}

// A text field of a page form: null and absence are "".
std::string form_text(const nlohmann::json& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? std::string() : it->get<std::string>();
}

bool form_flag(const nlohmann::json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && foundation::is_truthy(Json(*it));
}

std::string stored_text(const Json& settings, const char* key) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string base_dir_or_default(const std::string& dir) {
    const std::string trimmed = common::trim(dir);
    return trimmed.empty() ? std::string(DEFAULT_WEBDAV_DIR) : trimmed;
}

// A WebDAV address as the copy uses it: no surrounding blanks, no trailing "/".
std::string comparable_url(const std::string& url) {
    std::string out = common::trim(url);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

Json cloud_block(const Json& s) {
    const auto value_or = [&](const char* key, Json fallback) { return s.contains(key) ? s[key] : fallback; };
    return Json{
        {"enabled", foundation::is_truthy(value_or("webdav_enabled", false))},
        {"keep_local", foundation::is_truthy(value_or("webdav_keep_local", false))},
        {"url", value_or("webdav_url", "")},
        {"user", value_or("webdav_user", "")},
        {"pass_set", !stored_text(s, "webdav_pass").empty()},
        {"dir", value_or("webdav_base_dir", std::string(DEFAULT_WEBDAV_DIR))},
    };
}

// The whole update is checked before anything of it is applied.
void check_settings_update(const nlohmann::json& data) {
    if (!data.is_object()) throw std::invalid_argument("the settings update must be a map");
    const auto cloud = data.find("cloud");
    if (cloud == data.end() || !cloud->is_object()) return;
    for (const char* key : CLOUD_TEXT_FIELDS)
        if (!is_text_or_absent(*cloud, key)) throw std::invalid_argument(std::string("cloud.") + key + " must be a text");
}

bool has_overlong_cloud_text(const nlohmann::json& data) {
    const auto cloud = data.find("cloud");
    if (cloud == data.end() || !cloud->is_object()) return false;
    for (const char* key : CLOUD_TEXT_FIELDS)
        if (common::utf8_length(form_text(*cloud, key)) > MAX_SETTINGS_TEXT_CHARS) return true;
    return false;
}

// What the user should check after a failed WebDAV test, by how the probe's upload ended: no
// answer at all points at the address, a refused login at the user and password, a place that takes
// no file at the folder (or an address that is not the service's WebDAV one); "" when the answer
// points at none of them.
std::string cloud_check(const recap::UploadOutcome& outcome) {
    if (outcome.status == 0) return "address";
    if (outcome.status == 401 || outcome.status == 403) return "login";
    if (outcome.status == 404 || outcome.status == 405 || outcome.status == 409) return "folder";
    return "";
}

// A failed WebDAV test: no text of its own (the page words it), what to check, and the answer's
// status or the transport's reason as detail.
OpResult cloud_test_failure(const recap::UploadOutcome& outcome, const std::string& password) {
    OpResult answer{{"ok", false}};
    if (const std::string check = cloud_check(outcome); !check.empty()) answer["check"] = check;
    const std::string detail = outcome.status != 0 ? "HTTP " + std::to_string(outcome.status)
                                                   : common::mask_secret(outcome.failure, password);
    if (!detail.empty()) answer["detail"] = detail;
    return answer;
}

}  // namespace

fs::path _extension_dir() {
    // The program is always its built file here and never unpacks itself elsewhere, so both
    // candidates are the folder beside it.
    return foundation::APP_DIR / "chrome-extension";
}

SettingsView Controller::settings() {
    const std::string key = recap::current_openai_api_key();
    const Json s = foundation::settings_snapshot();
    const auto value_or = [&](const char* k, Json fallback) { return s.contains(k) ? s[k] : fallback; };
    Json models = Json::array();
    for (const std::string_view m : recap::GPT_MODELS) models.push_back(std::string(m));
    const std::optional<fs::path> ffmpeg = services_.find_ffmpeg();
    const std::string hint = key_hint(key);
    return SettingsView{
        {"language", value_or("language", "it")},
        {"model", value_or("gpt_model", std::string(recap::DEFAULT_GPT_MODEL))},
        {"models", models},
        {"key_set", !key.empty()},
        {"key_hint", hint},
        {"cloud", cloud_block(s)},
        {"ffmpeg", ffmpeg ? ffmpeg->string() : ""},
        {"light_video", services_.ffmpeg_capture_available()},
        {"extension_dir", _extension_dir().string()},
        {"version", foundation::APP_VERSION},
        {"data_dir", foundation::USER_DATA_DIR.string()},
    };
}

OpResult Controller::save_settings(const nlohmann::json& data) {
    check_settings_update(data);
    if (has_overlong_cloud_text(data)) return op_error(S("err_settings_too_long"));
    const std::optional<std::string> failure = foundation::change_settings_reporting([&](Json& s) {
        if (const auto language = data.find("language"); language != data.end() && language->is_string() &&
                                                          (*language == "it" || *language == "en"))
            s["language"] = *language;
        if (const auto model = data.find("model"); model != data.end() && model->is_string()) {
            for (const std::string_view m : recap::GPT_MODELS)
                if (model->get_ref<const std::string&>() == m) s["gpt_model"] = std::string(m);
        }
        const auto cloud = data.find("cloud");
        if (cloud == data.end() || !cloud->is_object()) return;
        s["webdav_enabled"] = form_flag(*cloud, "enabled");
        s["webdav_keep_local"] = form_flag(*cloud, "keep_local");
        s["webdav_url"] = common::trim(form_text(*cloud, "url"));
        s["webdav_user"] = common::trim(form_text(*cloud, "user"));
        // In memory the password is plain; the settings file gets it protected when saved.
        if (const std::string password = form_text(*cloud, "password"); !password.empty())
            s["webdav_pass"] = common::trim(password);
        s["webdav_base_dir"] = base_dir_or_default(form_text(*cloud, "dir"));
    });
    if (failure) return op_error(S("err_settings_save") + *failure);
    return op_ok();
}

OpResult Controller::save_api_key(const std::optional<std::string>& key) {
    const std::string trimmed = common::trim(key.value_or(""));
    if (!trimmed.starts_with(OPENAI_KEY_PREFIX)) return op_error(S("wizard_err_invalid"));
    if (foundation::openai_key_too_long(trimmed)) return op_error(S("wizard_err_too_long"));
    const auto [saved, failure] = recap::save_openai_api_key(trimmed);
    if (!saved) {
        // The system's reason is also given apart, for the page to show it after its own words.
        OpResult refused = op_error(S("wizard_err_save") + failure.value_or(""));
        if (failure) refused["detail"] = *failure;
        return refused;
    }
    std::shared_ptr<recap::OpenAIClient> fresh = services_.make_client();
    std::lock_guard lock(_lock);
    client = std::move(fresh);
    return op_ok();
}

OpResult Controller::test_api_key(const std::optional<std::string>& key) {
    std::string trimmed = common::trim(key.value_or(""));
    if (trimmed.empty()) trimmed = recap::current_openai_api_key();
    if (trimmed.empty()) return op_error(S("err_no_key"));
    try {
        const recap::OpenAIClient trial(trimmed, recap::openai_base_url_from_environment(), KEY_TEST_OPTIONS);
        trial.list_models();
        return op_ok();
    } catch (const recap::OpenAIError& e) {
        // The service's status tells the page what the refusal means; its words are the text.
        OpResult refused = op_error(e.what());
        refused["status"] = e.status();
        return refused;
    } catch (const std::exception& e) {
        return op_error(e.what());
    }
}

OpResult Controller::test_cloud(const nlohmann::json& cloud) {
    try {
        if (!cloud.is_object()) throw std::invalid_argument("the WebDAV form must be a map");
        for (const char* key : CLOUD_TEXT_FIELDS)
            if (!is_text_or_absent(cloud, key)) throw std::invalid_argument(std::string(key) + " must be a text");
        const std::string url = common::trim(form_text(cloud, "url"));
        const std::string user = common::trim(form_text(cloud, "user"));
        std::string password = form_text(cloud, "password");
        if (password.empty()) {
            // The stored password goes only where it is stored for: the same address and user.
            const Json stored = foundation::settings_snapshot();
            if (comparable_url(url) == comparable_url(stored_text(stored, "webdav_url")) &&
                user == common::trim(stored_text(stored, "webdav_user"))) {
                const auto pass = stored.find("webdav_pass");
                if (pass != stored.end() && !pass->is_null()) {
                    if (!pass->is_string()) throw std::invalid_argument("the stored WebDAV password is not a text");
                    password = foundation::_unprotect_secret(pass->get<std::string>());
                }
            }
        }
        const Json trial{
            {"webdav_enabled", true},
            {"webdav_url", url},
            {"webdav_user", user},
            {"webdav_pass", common::trim(password)},
            {"webdav_base_dir", base_dir_or_default(form_text(cloud, "dir"))},
        };
        const common::ScratchDir folder(fs::temp_directory_path(), "quillora-webdav-test-");
        const fs::path probe = folder / ("quillora_test_" + std::to_string(std::time(nullptr)) + ".txt");
        {
            std::ofstream out(probe, std::ios::binary);
            out << "Quillora WebDAV test";
            if (!out.flush()) throw std::runtime_error("cannot write the probe file " + probe.string());
        }
        const recap::UploadOutcome outcome = recap::upload_file_outcome(probe, trial, "_test");
        return outcome.stored ? OpResult{{"ok", true}} : cloud_test_failure(outcome, trial["webdav_pass"]);
    } catch (const std::exception& e) {
        return op_error(e.what());
    }
}

}  // namespace quillora::controller
