/*
 * Checks that bytes and base64 text convert both ways for inputs of each length modulo three, and
 * that the strict decoder answers malformed text with no value.
 */
#include "engine/common/base64.h"

#include <gtest/gtest.h>

namespace quillora::common {
namespace {

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode_strict(text), bytes);
    }
}

TEST(Base64, StrictReadingRefusesWhatIsNotStandardBase64) {
    for (const char* text : {"Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v", "sk-abc123",
                             "Zm 9v", "=Zm9"}) {
        EXPECT_FALSE(base64_decode_strict(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace quillora::common
