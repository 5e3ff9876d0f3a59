#include "engine/common/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/support/private_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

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
    // Long ASCII stretches are checked a word at a time: a character at any place within or past a word.
    for (std::size_t at = 0; at <= 20; ++at) {
        SCOPED_TRACE(at);
        const std::string ascii(20, 'a');
        EXPECT_TRUE(is_valid_utf8(ascii.substr(0, at) + "\xC3\xA9" + ascii.substr(at)));
        EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\x80" + ascii.substr(at)));
        EXPECT_FALSE(is_valid_utf8(ascii.substr(0, at) + "\xC3"));
    }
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

// The size the file states is read in one piece; a file with no stated size (a kernel file) or one
// larger than stated still reads to its end.
TEST(TextFiles, ReadBytesGivesTheWholeFileWhateverItsSize) {
    testing::TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16 * 1024 - 1}, std::size_t{16 * 1024},
                                   std::size_t{16 * 1024 + 1}, std::size_t{200 * 1024 + 7}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
        std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
        EXPECT_EQ(read_file_bytes(dir / "f.bin"), bytes);
    }
    std::ifstream status("/proc/self/status");
    const std::string expected((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read_file_bytes("/proc/self/status").substr(0, 5), expected.substr(0, 5));
    EXPECT_GT(read_file_bytes("/proc/self/status").size(), 100u);
    EXPECT_THROW(read_file_bytes(dir / "missing.bin"), std::system_error);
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

// The recap and transcript files are written this way: a full disk is an error and the earlier text stays.
TEST(TextFiles, AtomicWriteOnAFullDiskFailsAndKeepsTheEarlierFile) {
    testing::TempDir dir;
    testing::PrivateTmpfs disk(dir / "disk", 64 * 1024);
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
    const std::string file = (dir / "disk" / "recap_1.txt").string();
    write_file_atomic(file, "earlier recap");
    try {
        write_file_atomic(file, std::string(256 * 1024, 'r'));
        ADD_FAILURE() << "a full disk must fail the write";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
    }
    EXPECT_EQ(read_text_file(file), "earlier recap");
    for (const auto& entry : std::filesystem::directory_iterator(dir / "disk"))
        EXPECT_EQ(entry.path().filename(), "recap_1.txt") << "left behind";
}

}  // namespace
}  // namespace quillora::common
