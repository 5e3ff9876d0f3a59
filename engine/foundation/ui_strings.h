#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillora::foundation {

// The UI text of key in the current settings language ("it" fallback); the key itself when no
// table holds it. For the three list-valued keys the lines are joined with "\n".
std::string S(std::string_view key);

// The entry itself: a string, or an array of strings for the list-valued keys; the key as a string
// when no table holds it.
nlohmann::json S_entry(std::string_view key);

// The table: {"it": {...}, "en": {...}}, same keys in the same order.
const nlohmann::ordered_json& STRINGS();

}  // namespace quillora::foundation
