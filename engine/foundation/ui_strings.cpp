/*
 * Looks up UI texts by key in a table chosen by the language setting, which is asked for on each
 * lookup. S builds its text from S_entry, and S_entry takes its table from current_table.
 */
#include "engine/foundation/ui_strings.h"

#include "engine/foundation/settings.h"

namespace quillora::foundation {

namespace {

// The table of the current settings language; Italian when the language has none.
const nlohmann::ordered_json& current_table() {
    const auto& strings = STRINGS();
    const auto language = setting("language", "it");
    if (language.is_string()) {
        if (const auto it = strings.find(language.get<std::string>()); it != strings.end()) return *it;
    }
    // Throws if STRINGS() has no "it", so that table must stay.
    return strings.at("it");
}

}  // namespace

nlohmann::json S_entry(std::string_view key) {
    const auto& table = current_table();
    const auto it = table.find(std::string(key));
    if (it == table.end()) return std::string(key);
    return nlohmann::json(*it);
}

std::string S(std::string_view key) {
    const nlohmann::json entry = S_entry(key);
    if (entry.is_string()) return entry.get<std::string>();
    std::string lines;
    // Only a list gets this far: ["a", "b"] becomes "a", a newline and "b".
    for (const auto& line : entry) {
        if (!lines.empty()) lines += '\n';
        lines += line.is_string() ? line.get<std::string>() : line.dump();
    }
    return lines;
}

}  // namespace quillora::foundation
