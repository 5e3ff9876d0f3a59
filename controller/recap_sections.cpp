/*
 * Cuts two pieces out of a finished recap text: the summary line for the archive list and the
 * e-mail section. Both trim each line before testing it, so an indented "---" still counts as a
 * heading, and both answer an empty string when their heading is not found.
 */
#include "controller/recap_sections.h"

#include <optional>
#include <vector>

#include "engine/common/text.h"
#include "engine/common/text_pieces.h"
#include "engine/common/unicode_case.h"

namespace quillora::controller {

namespace {

constexpr std::size_t SUMMARY_MAX_CHARS = 200;

bool is_heading(std::string_view stripped_line) { return stripped_line.starts_with("---"); }

// A "---" heading whose upper-case form holds word.
bool is_heading_naming(std::string_view stripped_line, std::string_view word) {
    // Only the line is upper-cased, so word must be given in capitals: "--- Email ---" matches
    // "EMAIL".
    return is_heading(stripped_line) && common::to_upper_unicode(stripped_line).find(word) != std::string::npos;
}

std::string strip_marks_and_spaces(std::string_view line) {
    constexpr std::string_view marks = "*# ";
    // Only the ends are stripped: "## **Budget** agreed" becomes "Budget** agreed".
    const auto first = line.find_first_not_of(marks);
    if (first == std::string_view::npos) return "";
    const auto last = line.find_last_not_of(marks);
    return std::string(line.substr(first, last - first + 1));
}

}  // namespace

std::string _summary(std::string_view recap) {
    // Line by line, as the summary stands near the top of a long recap.
    bool after_heading = false;
    std::size_t pos = 0;
    while (const std::optional<std::string_view> raw = common::next_line(recap, pos)) {
        const std::string line = common::trim(*raw);
        if (!after_heading) {
            after_heading = is_heading_naming(line, "BREVE") || is_heading_naming(line, "BRIEF");
            // The heading itself is never taken as the summary.
            continue;
        }
        if (line.empty() || is_heading(line)) continue;
        // The marks go first, so they use up none of the 200 characters.
        return common::utf8_first_chars(strip_marks_and_spaces(line), SUMMARY_MAX_CHARS);
    }
    return "";
}

std::string _email_section(std::string_view recap) {
    const std::vector<std::string> lines = common::split_lines(recap);
    std::size_t i = 0;
    while (i < lines.size() && !is_heading_naming(common::trim(lines[i]), "EMAIL")) ++i;
    if (i == lines.size()) return "";
    std::string section;
    // Starts after the heading and ends at the next one or at the end of the recap, so a last
    // section needs no closing line.
    for (++i; i < lines.size() && !is_heading(common::trim(lines[i])); ++i) {
        section += lines[i];
        section += '\n';
    }
    return common::trim(section);
}

}  // namespace quillora::controller
