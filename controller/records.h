#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillora::controller {

// The records the controller hands to the page are ordered JSON maps, so that their keys keep the
// order the page and its tests rely on; integers stay integers.

// The live state the page polls: "phase", "step", "step_i", "step_n", "error", "notice", "elapsed",
// "level_call", "level_mic", "video", "session", "result_ts", "has_key", and "cpu" only while
// recording or paused; "notice_args" only with a notice that has values for its text.
using Snapshot = nlohmann::ordered_json;

// The session in progress: "ts", "label", "source" ("app", "archive", "extension"), "started" (app
// only); the end-of-call question adds "duration", "size", "video", "cost".
using LiveSession = nlohmann::ordered_json;

// The answer of every page action: {"ok": true}, {"ok": false, "error": text}, or {"ok": false};
// some actions add keys after "ok".
using OpResult = nlohmann::ordered_json;

// The start screen's device list: "mics", "mic", "loopback", "monitors", "monitor", "video",
// "ffmpeg", "light_video".
using Devices = nlohmann::ordered_json;

OpResult op_ok();
OpResult op_refused();  // {"ok": false} without a text
OpResult op_error(const std::string& text);

}  // namespace quillora::controller
