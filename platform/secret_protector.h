#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::platform {

// Protection of the user's secrets at rest, bound to the current user: what protect_for_user gives
// back only unprotect_for_user of the same user turns into the plain bytes again.

// The protected bytes of plain. Throws std::runtime_error when the protection fails.
std::string protect_for_user(std::string_view plain);

// The plain bytes of data when this user protected them; nothing for anything else (foreign,
// damaged, or not protected at all). Never throws.
std::optional<std::string> unprotect_for_user(std::string_view data);

}  // namespace quillora::platform
