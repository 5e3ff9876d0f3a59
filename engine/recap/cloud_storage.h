#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/common/http_client.h"

namespace quillora::recap {

// The WebDAV copy's configuration, normalised from the settings map.
struct WebdavConfig {
    std::string url;       // trimmed, without trailing "/"; never empty
    std::string user;      // trimmed; empty: no authentication
    std::string password;  // as stored, not trimmed
    std::string base_dir;  // default "Quillora", without surrounding blanks and "/"; may be empty
};

// Basic credentials of a request.
struct WebdavCredentials {
    std::string user;
    std::string password;
};

// File kind ("recording", "recap", "transcript") -> whether its upload succeeded, in upload order.
using UploadResults = nlohmann::ordered_json;

// Nothing when settings is null or empty, webdav_enabled is not true, or the URL is empty.
// Throws std::invalid_argument when a WebDAV text setting holds something other than text.
std::optional<WebdavConfig> webdav_config(const nlohmann::ordered_json& settings);
bool is_enabled(const nlohmann::ordered_json& settings);
// Whether local media stay after a successful upload (webdav_keep_local; false when missing).
bool keep_local_media(const nlohmann::ordered_json& settings);

// Percent-encodes each segment of a "/"-separated path (RFC 3986 unreserved kept); empty segments
// and so leading, trailing and doubled "/" disappear.
std::string _quote_path(const std::string& path);

// One MKCOL per level of remote_dir under base, sent by client; every answer and failure is ignored.
void _ensure_dirs(common::HttpSession& client, const std::string& base, const std::string& remote_dir,
                  const std::optional<WebdavCredentials>& auth);

// Creates the remote folder base_dir/subdir and PUTs the file there under its own name. True only
// when a PUT was answered 200, 201 or 204; false for WebDAV off, a missing or empty file, or any
// failure (logged on "quillora.cloud"). Never deletes or changes the local file.
bool upload_file(const std::filesystem::path& local_path, const nlohmann::ordered_json& settings,
                 const std::string& subdir = "");

// How an upload_file ended, for whoever must say why it failed.
struct UploadOutcome {
    bool stored = false;
    long status = 0;      // the status of the answer to the PUT; 0 when none came or none was sent
    std::string failure;  // why no answer came (the transport's words); "" when one came or none was sent
};

// upload_file, answering how it ended.
UploadOutcome upload_file_outcome(const std::filesystem::path& local_path, const nlohmann::ordered_json& settings,
                                  const std::string& subdir = "");

// Uploads the given files into "recordings", "recaps" and "transcripts", one after the other.
// An empty map when WebDAV is off.
UploadResults upload_session(const nlohmann::ordered_json& settings,
                             const std::optional<std::filesystem::path>& recording = std::nullopt,
                             const std::optional<std::filesystem::path>& recap = std::nullopt,
                             const std::optional<std::filesystem::path>& transcript = std::nullopt);

}  // namespace quillora::recap
