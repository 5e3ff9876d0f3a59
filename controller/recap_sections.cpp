#include "controller/recap_sections.h"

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
    return is_heading(stripped_line) && common::to_upper_unicode(stripped_line).find(word) != std::string::npos;
}

std::string strip_marks_and_spaces(std::string_view line) {
    constexpr std::string_view marks = "*# ";
    const auto first = line.find_first_not_of(marks);
    if (first == std::string_view::npos) return "";
    const auto last = line.find_last_not_of(marks);
    return std::string(line.substr(first, last - first + 1));
}

}  // namespace

std::string _summary(std::string_view recap) {
    std::vector<std::string> lines = common::split_lines(recap);
    for (auto& line : lines) line = common::trim(line);
    std::size_t i = 0;
    while (i < lines.size() && !(is_heading_naming(lines[i], "BREVE") || is_heading_naming(lines[i], "BRIEF"))) ++i;
    for (++i; i < lines.size(); ++i) {
        if (lines[i].empty() || is_heading(lines[i])) continue;
        return common::utf8_first_chars(strip_marks_and_spaces(lines[i]), SUMMARY_MAX_CHARS);
    }
    return "";
}

std::string _email_section(std::string_view recap) {
    const std::vector<std::string> lines = common::split_lines(recap);
    std::size_t i = 0;
    while (i < lines.size() && !is_heading_naming(common::trim(lines[i]), "EMAIL")) ++i;
    if (i == lines.size()) return "";
    std::string section;
    for (++i; i < lines.size() && !is_heading(common::trim(lines[i])); ++i) {
        section += lines[i];
        section += '\n';
    }
    return common::trim(section);
}

}  // namespace quillora::controller
