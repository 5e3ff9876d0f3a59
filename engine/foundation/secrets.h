#pragma once

#include <string>

namespace quillora::foundation {

// The protected form of a secret at rest (Base64 of the platform's protected bytes); "" stays "".
// Throws std::runtime_error when the protection fails.
std::string _protect_secret(const std::string& text);

// The plain text of a stored value: its unprotected form when it is one, else the value itself.
// Never fails.
std::string _unprotect_secret(const std::string& value);

}  // namespace quillora::foundation
