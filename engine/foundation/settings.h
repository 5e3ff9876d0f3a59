#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillora::foundation {

// The settings map: one JSON object, key order kept (defaults first, then the file's keys, then
// keys in the order first set). webdav_pass and hf_token are plain in memory, protected on disk.
using Settings = nlohmann::ordered_json;

// The five stored defaults, in order: language, gpt_model, hf_token, diarization_enabled, mic_delay_ms.
const Settings& default_settings();

// A fresh map from SETTINGS_FILE overlaid on the defaults; never fails (defaults on any problem). Only
// a regular file of at most 1 MiB is read: anything else (a FIFO, a device, a huge file) is neither
// waited on nor read whole, counts as unusable and is set aside by the next save.
Settings _load_settings();

// Writes s to SETTINGS_FILE atomically (temporary file + rename), secrets protected; never fails.
// Prefer change_settings for the shared map: it serialises changes and saves. Takes the save lock
// (a leaf) for the write.
void _save_settings(const Settings& s);
// The same save, answering why it did not reach the disk (nothing when it did). Never throws.
std::optional<std::string> _save_settings_reporting(const Settings& s);

// The one shared map (_settings), loaded by start_engine. Every access takes its one mutex, a leaf
// lock: callers may hold the controller lock, never the other way round. It is re-entrant, so an edit
// may read a setting on its own thread.
void load_shared_settings();                                  // _settings = _load_settings()
Settings settings_snapshot();                                 // a copy of the whole map
nlohmann::ordered_json setting(const std::string& key,        // a copy of one value, or fallback
                               const nlohmann::ordered_json& fallback = nullptr);
// Runs edit on a copy of the map and saves it; the map takes the change only once it is on disk, so
// a change that could not be saved is lost whole (the map and the file stay as they were) and never
// rides on a later save. Changes and saves from all threads are serialised. edit runs under the
// settings lock: it must not wait on another thread or take the controller lock.
void change_settings(const std::function<void(Settings&)>& edit);
// As change_settings, answering why the save did not reach the disk (nothing when it did). A failure
// of edit itself propagates, nothing changed or saved.
std::optional<std::string> change_settings_reporting(const std::function<void(Settings&)>& edit);

// A settings value read as a flag, by its truth: false, 0, "", [], {} and null are off. Values the
// user typed by hand ("1", 1) count too.
bool is_truthy(const nlohmann::ordered_json& value);

}  // namespace quillora::foundation
