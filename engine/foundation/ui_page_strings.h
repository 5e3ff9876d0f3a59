#pragma once

#include <nlohmann/json.hpp>

namespace quillora::foundation {

// The window page's own texts, {"it": {...}, "en": {...}} with the same keys in the same order: only
// what STRINGS() (ui_strings.h) lacks, never a key of it. Placeholders ({}, {name}) are filled by the
// page. Constant for the life of the process.
const nlohmann::ordered_json& PAGE_STRINGS();

}  // namespace quillora::foundation
