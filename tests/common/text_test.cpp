#include "engine/common/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

struct RoundCase {
    double x;
    int ndigits;
    double expected;
};

TEST(RoundHalfEven, MatchesPythonRound) {
    const RoundCase cases[] = {
        {2.675, 2, 2.67},     // 2.675 is stored just below the tie
        {0.125, 2, 0.12},     // an exact tie goes to the even digit
        {0.375, 2, 0.38},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {1.005, 2, 1.0},
        {123.456, 1, 123.5},
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {1250.0000001, -2, 1300.0},
        {49.9, -2, 0.0},
        {99.96, 1, 100.0},
        {0.0001234, 5, 0.00012},
        {1e300, 2, 1e300},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_half_even(c.x, c.ndigits), c.expected) << c.x << " to " << c.ndigits << " digits";
}

TEST(RoundHalfEven, KeepsSignOfZeroAndNonFiniteValues) {
    EXPECT_TRUE(std::signbit(round_half_even(-0.4)));
    EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
    EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), 1), std::numeric_limits<double>::infinity());
}

TEST(PythonFloatRepr, MatchesPythonRepr) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},          {0.1, "0.1"},
        {1e-05, "1e-05"},      {0.0001, "0.0001"},
        {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
        {123456789.125, "123456789.125"},
        {1.5e300, "1.5e+300"}, {-2.5, "-2.5"},
        {0.0, "0.0"},          {-0.0, "-0.0"},
        {2.675, "2.675"},      {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},    {12345678901234567890.0, "1.2345678901234567e+19"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(python_float_repr(x), text);
}

TEST(Utf8, TellsWellFormedTextFromBrokenBytes) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"perch\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xC3", false},                 // cut short
        {"\xC0\xAF", false},             // overlong
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
        {"\xFF", false},
        {"a\x80z", false},               // stray continuation byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Trim, RemovesAsciiAndUnicodeSpaceOnly) {
    EXPECT_EQ(trim("  3.6 \t\r\n"), "3.6");
    EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80v1\xE2\x80\x83"), "v1");  // no-break, ideographic, em space
    EXPECT_EQ(trim("a b"), "a b");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(NormalizeNewlines, TurnsEveryLineEndIntoLf) {
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\nd\r\n\r\n"), "a\nb\nc\nd\n\n");
}

TEST(TextFiles, ReadStripsByteOrderMarkAndMissingFileThrows) {
    testing::TempDir dir;
    std::ofstream(dir / "bom.txt") << "\xEF\xBB\xBFtext";
    EXPECT_EQ(read_text_file((dir / "bom.txt").string()), "text");
    EXPECT_THROW(read_text_file((dir / "missing.txt").string()), std::runtime_error);
}

TEST(TextFiles, AtomicWriteReplacesContentWithModeAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const std::string file = (dir / "out.json").string();
    std::ofstream(file) << "old content that is longer";
    write_file_atomic(file, "new", 0600);
    EXPECT_EQ(read_text_file(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_THROW(write_file_atomic((dir / "no-such-folder" / "x").string(), "x"), std::system_error);
}

}  // namespace
}  // namespace quillora::common
