/*
 * Uploads files to a WebDAV server, working out the configuration from the settings on each call.
 * upload_session passes each given path to upload_file, which keeps just the stored flag of
 * upload_file_outcome. There the remote folders are requested first and the file follows with PUT,
 * since WebDAV refuses a PUT whose parent folder is missing. Network failures are logged and
 * returned in the outcome, while a setting of the wrong type throws from webdav_config to the
 * caller.
 */
#include "engine/recap/cloud_storage.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "engine/common/text.h"
#include "engine/foundation/log.h"
#include "engine/foundation/secrets.h"
#include "engine/foundation/settings.h"

namespace quillora::recap {

namespace fs = std::filesystem;

namespace {

constexpr foundation::Logger log{"quillora.cloud"};

// Each network wait (connecting, every read and write) may last this long; a slow upload that
// keeps moving is never cut off.
constexpr std::chrono::milliseconds NETWORK_WAIT{std::chrono::seconds(600)};

// An absent or null setting reads as empty text; any other type that is not a string throws and is
// not converted.
std::string text_setting(const nlohmann::ordered_json& settings, const char* key) {
    auto found = settings.find(key);
    if (found == settings.end() || found->is_null()) return "";
    if (!found->is_string()) throw std::invalid_argument(std::string("Setting ") + key + " is not text");
    return found->get<std::string>();
}

std::string strip_slashes(const std::string& text, bool leading) {
    // "/a/b/" gives "a/b" with leading set and "/a/b" without. Slashes alone give "", and past
    // that check find_first_not_of must find something.
    const auto last = text.find_last_not_of('/');
    if (last == std::string::npos) return "";
    const auto first = leading ? text.find_first_not_of('/') : 0;
    return text.substr(first, last + 1 - first);
}

std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        // Empty parts are dropped: "a//b/" gives "a" and "b". A final slash brings start to
        // path.size(), and one more empty round ends the loop.
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The unreserved characters of URLs, which need no encoding. With the ranges spelled out the
// locale has no say, as it would with isalnum.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(const std::string& segment) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Encodes byte by byte: a space becomes "%20" and a UTF-8 "è" becomes "%C3%A8". The bytes must
    // be unsigned, or c >> 4 could be negative and index outside HEX.
    for (unsigned char c : segment) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

common::HttpRequest webdav_request(const char* method, const std::string& url,
                                   const std::optional<WebdavCredentials>& auth) {
    common::HttpRequest request;
    request.method = method;
    request.url = url;
    if (auth) {
        request.username = auth->user;
        request.password = auth->password;
    }
    request.connect_timeout = NETWORK_WAIT;
    // Zero means no limit on the whole transfer; a dead connection is left to the stall limit.
    request.total_timeout = std::chrono::milliseconds(0);
    request.stall_timeout = NETWORK_WAIT;
    request.follow_redirects = true;
    return request;
}

// An empty side adds no slash: "" and "recaps" give "recaps", as happens when the base folder is
// empty.
std::string join_remote(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + "/" + second;
}

bool has_content(const fs::path& path) {
    std::error_code ec;
    // These overloads report errors through ec and do not throw, so a missing file is simply
    // false. On failure file_size returns the greatest possible value, which passes the test > 0,
    // hence the check of ec after it.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

std::optional<WebdavConfig> webdav_config(const nlohmann::ordered_json& settings) {
    if (!settings.is_object() || settings.empty()) return std::nullopt;
    auto enabled = settings.find("webdav_enabled");
    if (enabled == settings.end() || !foundation::is_truthy(*enabled)) return std::nullopt;

    WebdavConfig config;
    // Trimmed first, because a space after the last slash would hide that slash from
    // strip_slashes. With the end bare, the callers can add their own "/".
    config.url = strip_slashes(common::trim(text_setting(settings, "webdav_url")), false);
    if (config.url.empty()) return std::nullopt;
    config.user = common::trim(text_setting(settings, "webdav_user"));
    // Not trimmed, unlike the user name, since a space can be part of a password.
    config.password = foundation::_unprotect_secret(text_setting(settings, "webdav_pass"));
    std::string base_dir = text_setting(settings, "webdav_base_dir");
    // The default replaces only an absent, null or empty setting. A setting of "/" is not empty
    // here but is stripped to "" below, which puts the subfolders directly under the URL.
    if (base_dir.empty()) base_dir = "Quillora";
    config.base_dir = strip_slashes(common::trim(base_dir), true);
    return config;
}

bool is_enabled(const nlohmann::ordered_json& settings) { return webdav_config(settings).has_value(); }

// Without the setting the answer is false, and upload_session_to_cloud then deletes the local
// media after a successful upload.
bool keep_local_media(const nlohmann::ordered_json& settings) {
    if (!settings.is_object()) return false;
    auto keep = settings.find("webdav_keep_local");
    return keep != settings.end() && foundation::is_truthy(*keep);
}

// Each segment is encoded alone so that the slashes between them survive: "/a b//c/" gives
// "a%20b/c".
std::string _quote_path(const std::string& path) {
    std::string quoted;
    for (const auto& segment : segments(path)) {
        if (!quoted.empty()) quoted += '/';
        quoted += percent_encode(segment);
    }
    return quoted;
}

void _ensure_dirs(common::HttpSession& client, const std::string& base, const std::string& remote_dir,
                  const std::optional<WebdavCredentials>& auth) {
    std::string current;
    for (const auto& segment : segments(remote_dir)) {
        // MKCOL makes one level at a time, so parents come first: "a/b" requests "a", then "a/b".
        // current stays unencoded, or _quote_path would encode the percent signs again on the next
        // round.
        current = join_remote(current, segment);
        try {
            // An existing folder answers with an error; the PUT that follows tells what matters.
            client.send(webdav_request("MKCOL", base + "/" + _quote_path(current), auth));
        } catch (const std::exception&) {
        }
    }
}

bool upload_file(const fs::path& local_path, const nlohmann::ordered_json& settings, const std::string& subdir) {
    return upload_file_outcome(local_path, settings, subdir).stored;
}

UploadOutcome upload_file_outcome(const fs::path& local_path, const nlohmann::ordered_json& settings,
                                  const std::string& subdir) {
    UploadOutcome outcome;
    auto config = webdav_config(settings);
    // Nothing is sent when WebDAV is off or the file is missing or empty; the outcome keeps its
    // initial values.
    if (!config || !has_content(local_path)) return outcome;

    const std::string remote_dir = join_remote(config->base_dir, strip_slashes(subdir, true));
    const std::string file_name = local_path.filename().string();
    // With an empty remote_dir this starts with a slash, which _quote_path drops, so the URL gets
    // no double slash.
    const std::string remote_path = remote_dir + "/" + file_name;
    std::optional<WebdavCredentials> auth;
    if (!config->user.empty()) auth = WebdavCredentials{config->user, config->password};

    try {
        common::HttpSession client;  // one client, and so one connection, per file
        _ensure_dirs(client, config->url, remote_dir, auth);
        auto request = webdav_request("PUT", config->url + "/" + _quote_path(remote_path), auth);
        request.body_file = local_path;
        auto response = client.send(request);
        outcome.status = response.status;
        // Servers commonly answer 201 for a new file and 200 or 204 for a replaced one.
        const bool stored = response.status == 200 || response.status == 201 || response.status == 204;
        // A redirect may turn the PUT into a GET whose success stores nothing.
        if (stored && response.effective_method == "PUT") {
            log.info("WebDAV upload OK: %s", remote_path.c_str());
            outcome.stored = true;
            return outcome;
        }
        std::string status = std::to_string(response.status);
        if (response.effective_method != "PUT") status += " to a redirected " + response.effective_method;
        log.warning("WebDAV upload failed (HTTP %s) for %s", status.c_str(), remote_path.c_str());
    } catch (const std::exception& e) {
        log.warning("WebDAV upload error for %s: %s", file_name.c_str(), e.what());
        // Filled only by an exception; a refusal by the server shows in status instead.
        outcome.failure = e.what();
    }
    return outcome;
}

UploadResults upload_session(const nlohmann::ordered_json& settings, const std::optional<fs::path>& recording,
                             const std::optional<fs::path>& recap, const std::optional<fs::path>& transcript) {
    // Made an object at once, because a caller's value() would throw on a null JSON when nothing
    // was uploaded.
    UploadResults results = UploadResults::object();
    if (!is_enabled(settings)) return results;
    const struct {
        const char* key;
        const char* subdir;
        // Refers to this function's parameters, so no path is copied; the table must not outlive
        // the call.
        const std::optional<fs::path>& path;
    } uploads[] = {{"recording", "recordings", recording}, {"recap", "recaps", recap},
                   {"transcript", "transcripts", transcript}};
    // A key appears only for a path that was given; if that file is missing or empty its value is
    // false. A failed network transfer does not stop the files after it.
    for (const auto& upload : uploads)
        if (upload.path && !upload.path->empty())
            results[upload.key] = upload_file(*upload.path, settings, upload.subdir);
    return results;
}

}  // namespace quillora::recap
