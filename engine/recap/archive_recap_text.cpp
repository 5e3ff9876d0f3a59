/*
 * Finds the title in a recap's text, for the archive list and for the editor. recap_title passes
 * over each line starting with "---" and searches on, while split_recap passes over one leading
 * title marker and gives up at the next such heading. Both clean the title with strip_marks.
 */
#include "engine/recap/archive_recap_text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "engine/common/text.h"
#include "engine/common/text_pieces.h"

namespace quillora::recap {

namespace {

constexpr std::size_t TITLE_LIST_CHARS = 90;

// The line without "#" and "*" at both ends, then trimmed.
std::string strip_marks(std::string_view line) {
    // The cut stops at the first other character, a space included, and trimming follows: "## Plan
    // ##" gives "Plan".
    auto begin = line.find_first_not_of("#*");
    if (begin == std::string_view::npos) return "";
    auto end = line.find_last_not_of("#*");
    return common::trim(line.substr(begin, end - begin + 1));
}

bool is_title_marker(std::string_view line) {
    if (!line.starts_with("---")) return false;
    std::string upper(line);
    // The unsigned char parameter matters: toupper is undefined for negative values, which UTF-8
    // bytes can be as plain char.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper.find("TITOLO") != std::string::npos || upper.find("TITLE") != std::string::npos;
}

std::string join_lines(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
    std::string joined;
    for (auto it = first; it != last; ++it) {
        if (it != first) joined += '\n';
        joined += *it;
    }
    return joined;
}

}  // namespace

std::string recap_title(std::string_view recap) {
    std::size_t pos = 0;
    while (const std::optional<std::string_view> raw = common::next_line(recap, pos)) {
        std::string line = common::trim(*raw);
        if (line.starts_with("---")) continue;
        std::string title = strip_marks(line);
        // A line of marks alone, such as "***", is empty by now and the search goes on.
        if (!title.empty()) return common::utf8_first_chars(title, TITLE_LIST_CHARS);
    }
    return "";
}

std::pair<std::string, std::string> split_recap(std::string_view recap) {
    const std::string text = common::trim(recap);
    const std::vector<std::string> lines = common::split_lines(text);
    auto it = lines.begin();
    // The lines "--- TITOLO ---", "Plan", "", "Text" give the title "Plan" and the body "Text".
    if (it != lines.end() && is_title_marker(*it)) ++it;
    for (; it != lines.end(); ++it) {
        std::string line = common::trim(*it);
        if (line.empty()) continue;
        if (line.starts_with("---")) break;  // a section heading where the title should be
        return {strip_marks(line), common::trim(join_lines(it + 1, lines.end()))};
    }
    // Reached at a heading, with an empty text or with a marker that nothing follows; the body
    // then still holds the marker.
    return {"", text};
}

}  // namespace quillora::recap
