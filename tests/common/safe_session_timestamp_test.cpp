// Which timestamps from outside (the page, an HTTP request) may become part of a file name.
#include <gtest/gtest.h>

#include <string>

#include "engine/common/session_timestamp.h"

namespace quillora::common {
namespace {

// Separators of either kind, colons and control bytes are refused anywhere in the text. Dots are
// refused only where they make up the whole of "." or "..", so "a.b" and "..." pass, as do spaces
// and accented letters.
TEST(SafeSessionTimestamp, RefusesWhatCouldNameAnotherFileOrNone) {
    using namespace std::string_literals;
    const struct {
        // A std::string, since a char pointer would lose the part of "a\0b"s from its NUL on.
        std::string ts;
        bool safe;
    } cases[] = {
        {"20240315_143005", true},
        {"ext_20240315_143005", true},
        {"a.b", true},
        {"...", true},
        {"sessione è già", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"/", false},
        {"a\\b", false},
        {"C:x", false},
        {"a\0b"s, false},
        {"a\nb", false},
        {"a\tb", false},
        {"\x1f", false},
        {"a\x7f", false},
        {" ", true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the control bytes, so a failing case can be read in the log.
        SCOPED_TRACE(::testing::PrintToString(c.ts));
        EXPECT_EQ(is_safe_session_timestamp(c.ts), c.safe);
    }
}

}  // namespace
}  // namespace quillora::common
