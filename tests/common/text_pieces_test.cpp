/*
 * Checks that split_lines and next_line cut a text at the same places. Each text is split at once
 * and then line by line, with pos carrying the place reached from one call to the next.
 */
#include "engine/common/text_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora::common {
namespace {

// Python's str.splitlines() on the same texts gives these lines.
TEST(SplitLines, BreaksWherePythonDoesAndLineByLineAlike) {
    // Literals are broken after an escape such as "\x1c" because a following "d" would be read as
    // another hex digit.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"\n\n", {"", ""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\vb\fc\x1c" "d\x1d" "e\x1eg", {"a", "b", "c", "d", "e", "g"}},
        {"però\xC2\x85" "è\xE2\x80\xA8" "x\xE2\x80\xA9" "y", {"però", "è", "x", "y"}},
        {"a\tb \xE2\x80\x83" "c", {"a\tb \xE2\x80\x83" "c"}},  // tabs and spaces are no line ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_lines(c.text), c.lines);
        std::vector<std::string> one_by_one;
        std::size_t pos = 0;
        while (const auto line = next_line(c.text, pos)) one_by_one.emplace_back(*line);
        EXPECT_EQ(one_by_one, c.lines);
        // At the end pos equals the size, and a further call gives no line rather than an empty
        // one.
        EXPECT_EQ(pos, c.text.size());
        EXPECT_FALSE(next_line(c.text, pos).has_value());
    }
}

}  // namespace
}  // namespace quillora::common
