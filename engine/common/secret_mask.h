#pragma once

#include <string>
#include <string_view>

namespace quillora::common {

// text with every occurrence of secret replaced by "***" (unchanged when secret is empty), for
// messages that may echo what a secret was given to.
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace quillora::common
