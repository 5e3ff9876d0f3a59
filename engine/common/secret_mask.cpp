/*
 * Overwrites each match in place, going left to right.
 */
#include "engine/common/secret_mask.h"

namespace quillora::common {

std::string mask_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    // Resuming 3 past a match skips the new stars; otherwise a secret of "*" would match them
    // forever.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

}  // namespace quillora::common
