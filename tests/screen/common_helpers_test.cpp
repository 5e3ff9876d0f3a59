// The two shared helpers that the screen recorders brought to engine/common.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/common/event.h"
#include "engine/common/utf8_lossy.h"

namespace quillora::common {
namespace {

TEST(Utf8Lossy, ReplacesEachUndecodableByteAndKeepsValidText) {
    EXPECT_EQ(utf8_lossy("caff\xC3\xA8"), "caff\xC3\xA8");
    // The literal is split because the hex escape would otherwise take the b as a further digit.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");           // cut-off sequence
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(Utf8Lossy, LastCharsCountsCharactersNotBytes) {
    // The last four characters take five bytes; counting bytes would cut the accented letter in
    // half.
    EXPECT_EQ(utf8_last_chars("perch\xC3\xA9 no", 4), "\xC3\xA9 no");
    EXPECT_EQ(utf8_last_chars("abc", 10), "abc");
    EXPECT_EQ(utf8_last_chars("abc", 0), "");
}

TEST(Event, WaitsUntilSetOrTimesOut) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait_for(0.1));
    // Ten milliseconds of slack allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.set();
    });
    // The 10 s are only a ceiling: the wait ends when the setter fires after about 50 ms.
    EXPECT_TRUE(event.wait_for(10));
    setter.join();
    // A successful wait does not use up the signal; it stays set until clear is called.
    EXPECT_TRUE(event.is_set());
    event.clear();
    EXPECT_FALSE(event.is_set());
}

}  // namespace
}  // namespace quillora::common
