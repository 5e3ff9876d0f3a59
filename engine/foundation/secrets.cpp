/*
 * Turns a secret into Base64 text and back; reading returns a value unchanged when it is not
 * Base64, cannot be unprotected or gives invalid UTF-8, so callers get no sign of which case it
 * was.
 */
#include "engine/foundation/secrets.h"

#include "engine/common/base64.h"
#include "engine/common/text.h"
#include "platform/secret_protector.h"

namespace quillora::foundation {

std::string _protect_secret(const std::string& text) {
    if (text.empty()) return text;
    return common::base64_encode(platform::protect_for_user(text));
}

std::string _unprotect_secret(const std::string& value) {
    if (value.empty()) return value;
    const auto bytes = common::base64_decode_strict(value);
    if (!bytes) return value;
    const auto plain = platform::unprotect_for_user(*bytes);
    if (!plain || !common::is_valid_utf8(*plain)) return value;
    return *plain;
}

}  // namespace quillora::foundation
