/*
 * Checks FolderListing, which takes the names of one folder when it is constructed. Finding,
 * opening and measuring accept only names from that moment, yet opening still depends on the disk,
 * so a listed file that has since gone cannot be opened. Each test builds its own folder below a
 * fresh home and creates the listing at the point whose state it wants to keep.
 */
#include "engine/common/folder_listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "engine/common/text.h"
#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

namespace fs = std::filesystem;

class FolderListingTest : public ::testing::Test {
protected:
    // The folder must exist already; a stream opened in a missing one would write nothing and say
    // nothing.
    void file(const std::string& name, const std::string& content = "x") {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    // name -> whether it is a folder
    static std::map<std::string, bool> listed(const FolderListing& listing) {
        std::map<std::string, bool> names;
        for (const auto& entry : listing.entries()) names.emplace(entry.name, entry.is_folder);
        return names;
    }

    // home must stay declared before dir, which is built from it. dir is only a path here: each
    // test creates the folder, or leaves it missing on purpose.
    testing::TempDir home;
    fs::path dir = home / "folder";
};

TEST_F(FolderListingTest, ListsEveryNameOnceAndTellsFoldersByWhatLinksReach) {
    fs::create_directories(dir / "sub");
    fs::create_directories(home / "elsewhere");
    file("recap_20250102_093000.txt");
    file("riunione è già “finita” 日本.txt");
    file(".hidden");
    file("name with  spaces");
    fs::create_symlink(home / "elsewhere", dir / "link to folder");
    fs::create_symlink(dir / "name with  spaces", dir / "link to file");
    // A link that leads nowhere still has a name to list, but reaches no folder.
    fs::create_symlink(home / "nothing", dir / "dangling");

    const FolderListing listing(dir);
    EXPECT_EQ(listed(listing), (std::map<std::string, bool>{{".hidden", false},
                                                            {"dangling", false},
                                                            {"link to file", false},
                                                            {"link to folder", true},
                                                            {"name with  spaces", false},
                                                            {"recap_20250102_093000.txt", false},
                                                            {"riunione è già “finita” 日本.txt", false},
                                                            {"sub", true}}));
    EXPECT_EQ(listing.folder(), dir);
}

TEST_F(FolderListingTest, FindsOnlyWholeNamesAndAnswersWithItsOwnCopy) {
    fs::create_directories(dir / "sub");
    // Several names begin alike, so a search that compared only the beginning would find the wrong
    // entry or one that is not there.
    for (const char* name : {"call_1.wav", "call_1.wav.part", "call_10.wav", "è.txt"}) file(name);
    const FolderListing listing(dir);
    const struct {
        std::string name;
        bool found;
    } cases[] = {
        {"call_1.wav", true}, {"call_10.wav", true}, {"call_1.wav.part", true}, {"è.txt", true},
        {"sub", true},        {"call_1", false},     {"call_1.wa", false},      {"call_1.wav.", false},
        {"CALL_1.WAV", false}, {"e\xCC\x80.txt", false},  // the same letter decomposed is another name
        {"", false},          {".", false},          {"..", false},             {"sub/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string_view> got = listing.find(c.name);
        ASSERT_EQ(got.has_value(), c.found);
        if (!got) continue;
        EXPECT_EQ(*got, c.name);
        // The view must point into the listing's own storage, not at the caller's string, so that
        // it does not depend on how long that string lives.
        EXPECT_NE(got->data(), c.name.data());
    }
}

TEST_F(FolderListingTest, OpensListedEntriesOnlyEvenOnceMoved) {
    fs::create_directories(dir);
    file("recap_1.txt", "the recap");
    file("later.txt");
    // The listing is taken here. Afterwards one listed file goes and an unlisted one appears, so
    // names and disk differ both ways.
    FolderListing first(dir);
    fs::remove(dir / "later.txt");
    file("not listed.txt");
    std::ofstream(home / "outside.txt") << "outside";

    // All checks below use the moved-to object, which must have taken over both the names and the
    // means to open them.
    const FolderListing listing(std::move(first));
    const UniqueFd recap = listing.open_entry(listing.find("recap_1.txt").value());
    ASSERT_TRUE(recap);
    EXPECT_EQ(read_open_file(recap.get(), "recap_1.txt"), "the recap");
    EXPECT_FALSE(listing.open_entry("later.txt"));  // gone since the listing
    EXPECT_FALSE(listing.open_entry("not listed.txt"));
    // This file does exist, so the refusal comes from the name not being listed and not from a
    // missing file.
    EXPECT_FALSE(listing.open_entry("../outside.txt"));
    EXPECT_TRUE(listing.find("recap_1.txt").has_value());
}

TEST_F(FolderListingTest, MeasuresListedRegularFilesOnly) {
    fs::create_directories(dir / "sub");
    file("nine.bin", "123456789");
    file("empty.bin", "");
    fs::create_symlink(dir / "nine.bin", dir / "link");
    fs::create_symlink(home / "nothing", dir / "dangling");
    const FolderListing listing(dir);
    file("later.bin");
    EXPECT_EQ(listing.file_size("nine.bin"), 9u);
    EXPECT_EQ(listing.file_size("empty.bin"), 0u);
    // The link answers with its target's nine bytes, not with the length of the path it stores.
    EXPECT_EQ(listing.file_size("link"), 9u);
    // Four different reasons for no size: a folder, a link without a target, a file made after the
    // listing, and a name that never existed.
    for (const char* none : {"sub", "dangling", "later.bin", "missing"}) EXPECT_FALSE(listing.file_size(none)) << none;
}

TEST_F(FolderListingTest, AMissingFolderListsNothingAndAFileInItsPlaceThrows) {
    const FolderListing missing(dir);
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_FALSE(missing.find("x").has_value());
    EXPECT_FALSE(missing.open_entry("x"));
    EXPECT_TRUE(FolderListing(dir / "below" / "missing").entries().empty());

    std::ofstream(dir) << "a file where the folder should be";
    // The braces matter: as a statement, FolderListing(dir) would declare a new variable named dir
    // instead of listing the folder.
    EXPECT_THROW(FolderListing{dir}, std::system_error);
    // Here the system reports that a parent is not a folder, rather than that the name is missing;
    // both count as a missing folder.
    EXPECT_TRUE(FolderListing(dir / "below").entries().empty());  // as an existence test finds it
}

}  // namespace
}  // namespace quillora::common
