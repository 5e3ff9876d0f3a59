#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillora::controller {

// The records the controller hands to the page are ordered JSON maps, so that their keys keep the
// order the page and its tests rely on; integers stay integers.

// The live state the page polls: "phase", "step", "step_i", "step_n", "error", "notice", "elapsed",
// "level_call", "level_mic", "video", "session", "result_ts", "has_key"; while recording or paused
// also "spool_safe" (false while the call cannot be kept safe on disk as it comes) and, last, "cpu"; while
// a call is held unsaved for want of space (phase "error") also "retry_save" (true) and
// "save_attempts" (how many attempts at its WAV found no room); "notice_args" only with a notice that
// has values for its text.
using Snapshot = nlohmann::ordered_json;

// The session in progress: "ts", "label", "source" ("app", "archive", "extension"), "started" (app
// only); the end-of-call question adds "duration", "size", "video", "video_seconds" (only for a
// screen video that stopped before the call: the seconds of the call it covers), "cost".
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
