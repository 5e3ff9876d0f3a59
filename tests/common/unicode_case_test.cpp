// Unicode case mapping of texts as the archive search and the recap headings use it.
#include <gtest/gtest.h>

#include "engine/common/unicode_case.h"

namespace quillora::common {
namespace {

TEST(UnicodeCase, LowerAndUpperFollowTheFullMappings) {
    struct Case {
        std::string text, lower;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Budget REVIEW 2024!", "budget review 2024!"},
        {"PERÒ È ÀNCORA", "però è àncora"},
        {"STRAẞE Straße", "straße straße"},
        {"İstanbul", "i\u0307stanbul"},             // two code points
        {"ΟΔΥΣΣΕΥΣ ΣΑ", "οδυσσευς σα"},             // final sigma by context
        {"AΣ B", "aς b"},
        {"МОСКВА", "москва"},
        {"ǅ ǈ", "ǆ ǉ"},                              // title-case digraphs
        {"😀 X", "😀 x"},
        {std::string("A\xff") + "B", "a\xef\xbf\xbd" "b"},  // invalid UTF-8: replaced, like ICU does
        // long stretches of ASCII go a word at a time, whatever lies around them
        {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", "the quick brown fox jumps over the lazy dog"},
        {"PREVENTIVO È APERTO, PERÒ ANCORA DA FIRMARE", "preventivo è aperto, però ancora da firmare"},
        {"ABCDEFG\xC3\x89HIJKLMNOPQRSTUVWXYZ@[`{", "abcdefg\xC3\xA9hijklmnopqrstuvwxyz@[`{"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ İ", "abcdefghijklmnopqrstuvwxyz i\u0307"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(to_lower_unicode(k.text), k.lower);
    }
    EXPECT_EQ(to_upper_unicode("brıef straße"), "BRIEF STRASSE");
    EXPECT_EQ(to_upper_unicode("--- In Breve {a-z} @[`{ ---"), "--- IN BREVE {A-Z} @[`{ ---");
    EXPECT_EQ(to_upper_unicode(""), "");
}

}  // namespace
}  // namespace quillora::common
