/*
 * Builds the answers to page actions, putting "ok" first in each map.
 */
#include "controller/records.h"

namespace quillora::controller {

OpResult op_ok() { return OpResult{{"ok", true}}; }

OpResult op_refused() { return OpResult{{"ok", false}}; }

OpResult op_error(const std::string& text) { return OpResult{{"ok", false}, {"error", text}}; }

}  // namespace quillora::controller
