/*
 * Checks that saving an edited recap keeps the first version aside and that a restore brings it
 * back. The tests write a recap with an old modification time, save a new title and body over it,
 * then look at both the recap and the copy under recaps/originals. The first save makes the copy,
 * later saves leave it alone, and a restore uses it up, after which the recap no longer counts as
 * edited. Other tests settle how the new title line follows the style of the old text and which
 * input is refused before a file changes.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/foundation/log.h"
#include "engine/recap/archive_recap_editing.h"
#include "engine/recap/archive_recap_text.h"
#include "tests/archive/archive_fixture.h"

namespace quillora::recap {
namespace {

namespace fs = std::filesystem;

const std::string TS = "20250102_093000";

class RecapEditing : public testing::ArchiveTest {
protected:
    void SetUp() override {
        // Has to come first: it removes the recap folder that the next line makes again.
        ArchiveTest::SetUp();
        fs::create_directories(foundation::RECAPS_DIR);  // as the program's start leaves it
    }

    // The file that is saved to and restored when a call gets std::nullopt for the path.
    fs::path recap_ = at("recaps/recap_" + TS + ".txt");
    // The copy has this name even when the recap itself is a recap_ext_ file.
    fs::path original_ = at("recaps/originals/recap_" + TS + ".txt");

    // An AI-written recap with an old modification time, so a copy that lost its times shows.
    void write_old_recap(const std::string& text, const fs::path& path) {
        write(path.lexically_relative(foundation::USER_DATA_DIR).string(), text);
        // Comes after the write, which would set the time to the present again.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
};

TEST_F(RecapEditing, FirstSaveSetsTheOriginalAsideWithItsTimesAndRewritesTheRecap) {
    const std::string old_text = "--- TITOLO ---\nVecchio\n\n--- IN BREVE ---\nA\n";
    write_old_recap(old_text, recap_);
    // Read back from the file instead of computed, because the file system may store the time more
    // coarsely than the clock gives it.
    const auto old_time = fs::last_write_time(recap_);

    // The line break and the outer blanks of the title collapse to "Nuovo titolo"; the body loses
    // its outer blank lines and ends in a single line end.
    EXPECT_EQ(save_edited_recap(TS, "  Nuovo\n titolo ", "\n\n--- IN BREVE ---\nB\n\n", std::nullopt), recap_);

    EXPECT_EQ(read(recap_), "--- TITOLO ---\nNuovo titolo\n\n--- IN BREVE ---\nB\n");
    EXPECT_EQ(read(original_), old_text);
    EXPECT_EQ(fs::last_write_time(original_), old_time);
    EXPECT_TRUE(recap_is_edited(TS));
    EXPECT_NE(read(foundation::log_file_path()).find("[INFO] Recap edited by the user for " + TS), std::string::npos);

    // A second save must leave the copy alone: it still holds the text from before the first edit,
    // not "Nuovo titolo".
    save_edited_recap(TS, "Terzo", "C", std::nullopt);
    EXPECT_EQ(read(recap_), "--- TITOLO ---\nTerzo\n\nC\n");
    EXPECT_EQ(read(original_), old_text);
}

// An old recap, the title saved over it and the whole file that must result; the body is the same
// for every case.
struct HeadCase {
    const char* name;
    std::optional<std::string> old_text;  // nothing: no recap file yet
    std::optional<std::string> title;
    std::string expected;
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class HeadStyle : public RecapEditing, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HeadStyle, FollowsTheTextItReplaces) {
    if (GetParam().old_text) write_old_recap(*GetParam().old_text, recap_);
    // The body goes in with a blank at each end, so the expected texts also show it trimmed and
    // closed with a line end.
    save_edited_recap(TS, GetParam().title, std::string(" B1\nB2 "), std::nullopt);
    EXPECT_EQ(read(recap_), GetParam().expected);
    // A copy appears exactly when there was an old file to set aside.
    EXPECT_EQ(fs::exists(original_), GetParam().old_text.has_value());
}

// The first line with text in the old recap decides the head: "# Vecchio" gives "# T", a line
// framed by dashes gives "--- TITOLO ---" above T whatever its words, and plain text gives T
// alone. A title that is absent or only blanks leaves the body without a head, whatever the old
// style was.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadStyle,
    ::testing::Values(HeadCase{"hash_title", "\n  # Vecchio\n\nA", "T", "# T\n\nB1\nB2\n"},
                      HeadCase{"heading_gets_the_italian_marker", "--- IN BREVE ---\nA", "T",
                               "--- TITOLO ---\nT\n\nB1\nB2\n"},
                      HeadCase{"english_marker_too", "--- TITLE ---\nOld\n", "T", "--- TITOLO ---\nT\n\nB1\nB2\n"},
                      HeadCase{"plain_title", "Vecchio\nA", "T", "T\n\nB1\nB2\n"},
                      HeadCase{"no_old_file_takes_no_copy", std::nullopt, "T", "T\n\nB1\nB2\n"},
                      HeadCase{"empty_title_writes_no_head", "--- TITOLO ---\nOld\n", " \t\n", "B1\nB2\n"},
                      HeadCase{"absent_title_counts_as_empty", "# Old", std::nullopt, "B1\nB2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecapEditing, AnotherRecapNameIsRewrittenButTheCopyKeepsTheSessionName) {
    const fs::path ext = at("recaps/recap_ext_" + TS + ".txt");
    write_old_recap("# Vecchio\nA\n", ext);

    EXPECT_EQ(save_edited_recap(TS, "T", "B", ext), ext);
    EXPECT_EQ(read(ext), "# T\n\nB\n");
    EXPECT_EQ(read(original_), "# Vecchio\nA\n");
    // Saving under the other name must not create a second recap under the usual one.
    EXPECT_FALSE(fs::exists(recap_));

    // The path is given again, since the copy's name does not tell that it came from a recap_ext_
    // file.
    EXPECT_EQ(restore_original_recap(TS, ext), ext);
    EXPECT_EQ(read(ext), "# Vecchio\nA\n");
}

TEST_F(RecapEditing, RestorePutsTheFirstVersionBackWithItsTimes) {
    // Nothing has been saved yet, so there is no copy; that is answered with none, not with an
    // exception.
    EXPECT_EQ(restore_original_recap(TS, std::nullopt), std::nullopt);

    const std::string old_text = "--- TITOLO ---\nVecchio\n";
    write_old_recap(old_text, recap_);
    const auto old_time = fs::last_write_time(recap_);
    save_edited_recap(TS, "Nuovo", "B", std::nullopt);

    EXPECT_EQ(restore_original_recap(TS, std::nullopt), recap_);
    EXPECT_EQ(read(recap_), old_text);
    EXPECT_EQ(fs::last_write_time(recap_), old_time);
    EXPECT_FALSE(fs::exists(original_));
    EXPECT_FALSE(recap_is_edited(TS));
    EXPECT_NE(read(foundation::log_file_path()).find("[INFO] Original recap restored for " + TS), std::string::npos);
    // The first restore used up the copy, so a second one finds nothing to put back.
    EXPECT_EQ(restore_original_recap(TS, std::nullopt), std::nullopt);
}

TEST_F(RecapEditing, SplitThenSaveUnchangedNormalisesTheBlankLinesAroundTheTitle) {
    write_old_recap("\n--- TITOLO ---\n\n\nRiunione\n\n\n\n--- IN BREVE ---\nB\n", recap_);
    auto [title, body] = split_recap(read(recap_));
    save_edited_recap(TS, title, body, std::nullopt);
    // The blank line before the marker and the two after it are gone, and the three after the
    // title have become one.
    EXPECT_EQ(read(recap_), "--- TITOLO ---\nRiunione\n\n--- IN BREVE ---\nB\n");
}

TEST_F(RecapEditing, OldFileWithWindowsLineEndsOrABomIsRead) {
    write_old_recap("\xEF\xBB\xBF--- TITOLO ---\r\nVecchio\r\n", recap_);
    save_edited_recap(TS, "T", "B", std::nullopt);
    // The marker above T shows that the old marker line was recognised despite the byte order mark
    // before it and the carriage return after it; the new file has neither.
    EXPECT_EQ(read(recap_), "--- TITOLO ---\nT\n\nB\n");
}

TEST_F(RecapEditing, OldFileThatIsNotUtf8FailsBeforeAnythingChanges) {
    // The bytes FF and FE occur in no valid UTF-8 text.
    write_old_recap("Vecchio \xFF\xFE\n", recap_);
    EXPECT_ANY_THROW(save_edited_recap(TS, "T", "B", std::nullopt));
    EXPECT_EQ(read(recap_), "Vecchio \xFF\xFE\n");
    EXPECT_FALSE(fs::exists(original_));
}

TEST_F(RecapEditing, TimestampThatWouldLeaveTheArchiveIsRefused) {
    // The timestamp becomes part of a file name, so parent steps, either kind of slash and a colon
    // must not get through.
    for (const std::string ts : {"../../escape", "", "..", "a/b", "a\\b", "c:x"}) {
        EXPECT_THROW(save_edited_recap(ts, "T", "B", std::nullopt), std::invalid_argument) << ts;
        EXPECT_THROW(restore_original_recap(ts, std::nullopt), std::invalid_argument) << ts;
        // The query answers false for the same values that make the two changing calls throw.
        EXPECT_FALSE(recap_is_edited(ts)) << ts;
    }
    // Not even an originals folder may appear. fs::is_empty throws on a missing folder, so this
    // line needs the one that SetUp made.
    EXPECT_TRUE(fs::is_empty(foundation::RECAPS_DIR));
}

}  // namespace
}  // namespace quillora::recap
