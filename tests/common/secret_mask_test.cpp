#include "engine/common/secret_mask.h"

#include <gtest/gtest.h>

namespace quillora::common {
namespace {

TEST(MaskSecret, HidesEveryOccurrenceAndNothingElse) {
    EXPECT_EQ(mask_secret("key sk-1 refused, sk-1 again", "sk-1"), "key *** refused, *** again");
    EXPECT_EQ(mask_secret("nothing to hide", "sk-1"), "nothing to hide");
    EXPECT_EQ(mask_secret("an empty secret hides nothing", ""), "an empty secret hides nothing");
    EXPECT_EQ(mask_secret("aaaa", "aa"), "******");
}

// The mask itself must not be found again, or the masking never ends.
TEST(MaskSecret, SecretThatLooksLikeTheMaskEnds) {
    EXPECT_EQ(mask_secret("a*b", "*"), "a***b");
    EXPECT_EQ(mask_secret("x***y", "***"), "x***y");
}

}  // namespace
}  // namespace quillora::common
