#pragma once

#include <nlohmann/json.hpp>

namespace quillora::controller {

// The records of the archive and settings views, ordered JSON maps like the controller's other
// records (records.h).

// One row of the archive list: "ts", "label", "title", "summary", "duration", "has_recap",
// "has_audio", "has_video", "size"; a session made only by an upload's kept original, which still needs
// converting, adds "needs_conversion" true (with "has_video" false).
using ArchiveRow = nlohmann::ordered_json;

// One archived session opened: "ts", "label", "title", "recap", "title_edit", "body_edit", "edited",
// "email", "transcript", "duration", "has_audio", "has_video", "model", and "needs_conversion" as an
// ArchiveRow has it. Null when no session has the timestamp asked for.
using SessionDetail = nlohmann::ordered_json;

// The settings page: "language", "model", "models", "key_set", "key_hint", "cloud" ("enabled",
// "keep_local", "url", "user", "pass_set", "dir"), "ffmpeg", "light_video", "extension_dir",
// "version", "data_dir". Never the WebDAV password, never more of the key than its last 4 characters.
using SettingsView = nlohmann::ordered_json;

}  // namespace quillora::controller
