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
    EXPECT_EQ(utf8_last_chars("perch\xC3\xA9 no", 4), "\xC3\xA9 no");
    EXPECT_EQ(utf8_last_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_last_chars("abc", 0), "");
}

}  // namespace
}  // namespace quillora::common
