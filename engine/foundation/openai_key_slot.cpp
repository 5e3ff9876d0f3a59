/*
 * Keeps one optional key in a process-wide slot: the setter replaces it and the getter copies it
 * out under the same mutex, so a reader never sees a half-written string.
 */
#include "engine/foundation/openai_key_slot.h"

#include <mutex>

#include "engine/common/text.h"

namespace quillora::foundation {

namespace {
std::mutex slot_mutex;
std::optional<std::string> slot;
}  // namespace

bool openai_key_too_long(std::string_view key) { return common::utf8_length(key) > MAX_OPENAI_KEY_CHARS; }

void set_openai_api_key(std::optional<std::string> key) {
    std::lock_guard lock(slot_mutex);
    slot = std::move(key);
}

std::optional<std::string> held_openai_api_key() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

}  // namespace quillora::foundation
