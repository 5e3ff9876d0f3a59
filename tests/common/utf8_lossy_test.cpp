/*
 * Checks the replacement of broken UTF-8 and the cutting of a text's tail by characters or by
 * whole lines.
 */
#include "engine/common/utf8_lossy.h"

#include <gtest/gtest.h>

namespace quillora::common {
namespace {

TEST(Utf8Lossy, ReplacesEachUndecodableByteAndKeepsValidText) {
    EXPECT_EQ(utf8_lossy("caff\xC3\xA8"), "caff\xC3\xA8");
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");           // cut-off sequence
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(Utf8Lossy, LastCharsCountsCharactersNotBytes) {
    // Four characters are five bytes here, as é takes two.
    EXPECT_EQ(utf8_last_chars("perch\xC3\xA9 no", 4), "\xC3\xA9 no");
    EXPECT_EQ(utf8_last_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_last_chars("abc", 0), "");
}

// A line cut by the limit is dropped: 12 characters reach into "second", so only "third" remains.
// A carriage return ends a line too. Where the tail holds no line start, as in the one long line,
// the cut tail itself is returned instead of nothing.
TEST(Utf8Lossy, LastLinesAreWholeLinesThatFit) {
    const struct {
        const char* text;
        std::size_t count;
        const char* lines;
    } cases[] = {
        {"first line\nsecond\nthird\n", 12, "third\n"},
        {"first line\nsecond\nthird\n", 13, "second\nthird\n"},  // the cut falls on a line's start
        {"first line\nsecond\nthird\n", 100, "first line\nsecond\nthird\n"},
        {"progress 1\rprogress 2\rCould not write\n", 18, "Could not write\n"},
        {"a\nperch\xC3\xA9 no\n", 10, "perch\xC3\xA9 no\n"},
        {"one line far too long for the room\n", 10, " the room\n"},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8_last_lines(c.text, c.count), c.lines);
    }
}

}  // namespace
}  // namespace quillora::common
