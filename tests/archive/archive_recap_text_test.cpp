/*
 * Checks the two ways a recap's title is read from its text. recap_title gives a short label: the
 * first line that is neither blank nor a heading, stripped of hashes and stars and cut to ninety
 * characters. split_recap takes the text apart for editing, so it leaves the title uncut and
 * returns the rest as the body, with plain line ends. Both are tested on strings alone, without a
 * file.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/recap/archive_recap_text.h"

namespace quillora::recap {
namespace {

struct TitleCase {
    const char* name;
    std::string recap;
    std::string title;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class RecapTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(RecapTitle, IsTheFirstLineWithText) { EXPECT_EQ(recap_title(GetParam().recap), GetParam().title); }

// Marks come off each end until another character stops them: "## **Riunione Q3**" loses "##" in
// front, where the blank ends the stripping, and "**" behind, which leaves "**Riunione Q3" once
// the blank is trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecapTitle,
    ::testing::Values(
        TitleCase{"marker_then_hashed_title", "--- TITOLO ---\n\n## Riunione Q3\n\n--- IN BREVE ---\nTesto", "Riunione Q3"},
        TitleCase{"heading_lines_are_passed_over", "--- IN BREVE ---\r\nRiunione Q3\r\n", "Riunione Q3"},
        TitleCase{"stars_on_both_sides", "*** Riunione Q3 ***", "Riunione Q3"},
        TitleCase{"stripping_stops_at_a_space", "## **Riunione Q3**", "**Riunione Q3"},
        TitleCase{"cut_to_ninety_characters", std::string(120, 'a'), std::string(90, 'a')},
        TitleCase{"nothing_but_blanks_and_headings", "  \n--- TITOLO ---\n\t\n#*#\n---", ""},
        TitleCase{"empty_text", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecapTitleUnicode, CutsWholeCharacters) {
    // "è" takes two bytes in UTF-8, so a cut at 90 bytes would keep only 45 of them; the right
    // result is 90 characters in 180 bytes.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "è";
    std::string expected;
    for (int i = 0; i < 90; ++i) expected += "è";
    EXPECT_EQ(recap_title(accented), expected);
}

struct SplitCase {
    const char* name;
    std::string recap;
    std::string title;
    std::string body;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitRecap : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecap, GivesTitleAndBody) {
    auto [title, body] = split_recap(GetParam().recap);
    EXPECT_EQ(title, GetParam().title);
    EXPECT_EQ(body, GetParam().body);
}

// When the marker has no title after it, the next line with text decides: a heading there leaves
// the marker in the body, while "#**#" is taken as a title that strips to nothing, so both it and
// the marker drop out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRecap,
    ::testing::Values(
        SplitCase{"marker_title_body", "--- TITOLO ---\nRiunione\n\n--- IN BREVE ---\nPunto uno\n",
                  "Riunione", "--- IN BREVE ---\nPunto uno"},
        SplitCase{"marker_in_mixed_case_or_english", "  --- Title ---\r\n  ## Riunione ##  \r\n\r\n--- IN BREVE ---\r\nB",
                  "Riunione", "--- IN BREVE ---\nB"},
        SplitCase{"heading_first_gives_no_title", "--- IN BREVE ---\nB", "", "--- IN BREVE ---\nB"},
        SplitCase{"hashed_title_without_marker", "# Riunione\n\nB1\nB2", "Riunione", "B1\nB2"},
        SplitCase{"marker_then_heading_keeps_the_marker_in_the_body", "--- TITOLO ---\n\n--- IN BREVE ---\nB",
                  "", "--- TITOLO ---\n\n--- IN BREVE ---\nB"},
        SplitCase{"line_of_marks_belongs_to_neither", "--- TITOLO ---\n#**#\n--- IN BREVE ---\nB", "",
                  "--- IN BREVE ---\nB"},
        SplitCase{"title_is_not_cut", "--- TITOLO ---\n" + std::string(120, 't'), std::string(120, 't'), ""},
        SplitCase{"empty_text", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora::recap
