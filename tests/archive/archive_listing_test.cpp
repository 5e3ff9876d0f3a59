/*
 * Checks how the archive's sessions are put together from the files on disk. A table case creates
 * its files, renders each session that list_sessions returns as one line of text and compares the
 * lines in order; for each of those sessions find_session must give the same line. The remaining
 * tests cover a file marked in use, the order in which _first_existing chooses, and the JSON form
 * of a session. Each file holds the fixture's default text, so names, folders and marks alone make
 * the difference.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/common/in_use_mark.h"
#include "engine/recap/archive_listing.h"
#include "tests/archive/archive_fixture.h"

namespace quillora::recap {
namespace {

namespace fs = std::filesystem;

// One archive layout and the session lines it must give. The files are named relative to the user
// folder, and name also ends the name of the generated test.
struct ListingCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> expected;  // "ts wav video recap transcript", "-" for none
};
// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the struct's raw bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// Joins the archive fixture with the table rows. The tests that need no row use the same class
// through TEST_F, and these must not call GetParam.
class ListSessions : public testing::ArchiveTest, public ::testing::WithParamInterface<ListingCase> {
protected:
    // Works on the path text alone and never looks at the disk. An absent file becomes "-", so
    // each kind keeps its place in the line.
    static std::string relative(const std::optional<fs::path>& path) {
        return path ? path->lexically_relative(foundation::USER_DATA_DIR).string() : "-";
    }
};

TEST_P(ListSessions, FindsSessionsAndTheirPreferredFiles) {
    // write makes the parent folders too, so "recordings/call_8.mp4/inside" leaves a folder that
    // bears the name of a video file.
    for (const auto& file : GetParam().files) write(file);
    const auto line = [](const SessionFiles& s) {
        return s.ts + " " + relative(s.wav) + " " + relative(s.video) + " " + relative(s.recap) + " " +
               relative(s.transcript);
    };
    std::vector<std::string> got;
    for (const auto& s : list_sessions()) {
        got.push_back(line(s));
        const std::optional<SessionFiles> one = find_session(s.ts);  // one session, found alike
        // Ends the test here when nothing was found, because the next line dereferences the
        // result.
        ASSERT_TRUE(one.has_value()) << s.ts;
        EXPECT_EQ(line(*one), got.back());
    }
    // Compares the order as well as the content, so a change of sorting fails here even when the
    // same sessions are found.
    EXPECT_EQ(got, GetParam().expected);
    // No case has a file with this timestamp, so the lookup must come back with nothing in every
    // layout.
    EXPECT_FALSE(find_session("20990101_000000").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListSessions,
    ::testing::Values(
        ListingCase{"empty_archive", {}, {}},
        ListingCase{"recap_alone_makes_a_session",
                    {"recaps/recap_20250102_093000.txt"},
                    {"20250102_093000 - - recaps/recap_20250102_093000.txt -"}},
        ListingCase{"recap_ext_alone_makes_a_session",
                    {"recaps/recap_ext_20250102_093000.txt"},
                    {"20250102_093000 - - recaps/recap_ext_20250102_093000.txt -"}},
        ListingCase{"temporary_piece_video_transcript_or_kept_copy_alone_make_none",
                    {"recordings/call_20250102_093000_part1.wav", "recordings/call_20250102_093000_part2_3.wav",
                     "recordings/call_20250103_093000.mp4", "transcripts/transcript_20250104_093000.txt",
                     "recaps/originals/recap_20250105_093000.txt"},
                    {}},
        ListingCase{"wav_and_extension_webm_show_only_the_four_video_names",
                    {"recordings/call_1.wav", "recordings/recording_ext_1.webm", "recordings/call_2.wav",
                     "recordings/recording_ext_2.webm", "recordings/video_raw_2.mp4"},
                    {"2 recordings/call_2.wav recordings/video_raw_2.mp4 - -",
                     "1 recordings/call_1.wav - - -"}},
        ListingCase{"extension_webm_alone_is_the_video_even_beside_an_mp4",
                    {"recordings/recording_ext_1.webm", "recordings/call_1.mp4"},
                    {"1 - recordings/recording_ext_1.webm - -"}},
        ListingCase{"first_choice_of_each_kind_wins",
                    {"recordings/call_1.wav", "recordings/call_1.mp4", "recordings/video_raw_1.mkv",
                     "recaps/recap_1.txt", "recaps/recap_ext_1.txt", "transcripts/transcript_reprocess_1.txt",
                     "transcripts/transcript_ext_1.txt"},
                    {"1 recordings/call_1.wav recordings/call_1.mp4 recaps/recap_1.txt "
                     "transcripts/transcript_ext_1.txt"}},
        ListingCase{"newest_first_by_text_order",
                    {"recaps/recap_20250101_235959.txt", "recordings/call_20250102_093000.wav",
                     "recaps/recap_reprocess_20241231_120000.txt"},
                    {"20250102_093000 recordings/call_20250102_093000.wav - - -",
                     "20250101_235959 - - recaps/recap_20250101_235959.txt -",
                     "20241231_120000 - - recaps/recap_reprocess_20241231_120000.txt -"}},
        ListingCase{"every_prefix_occurrence_is_taken_out_of_the_timestamp",
                    {"recordings/call_call_5.wav", "recaps/recap_recap_ext_6.txt"},
                    {"6 - - - -", "5 recordings/call_call_5.wav - - -"}},
        ListingCase{"no_recordings_folder",
                    {"recaps/recap_7.txt", "transcripts/transcript_7.txt"},
                    {"7 - - recaps/recap_7.txt transcripts/transcript_7.txt"}},
        ListingCase{"folders_named_like_files_make_no_session_but_count_as_a_video",
                    {"recordings/call_8.wav", "recordings/call_8.mp4/inside", "recordings/call_9.wav/inside",
                     "recaps/recap_10.txt/inside"},
                    {"8 recordings/call_8.wav recordings/call_8.mp4 - -"}},
        ListingCase{"timestamps_outside_ascii_sort_by_their_bytes",
                    {"recaps/recap_riunione è.txt", "recaps/recap_riunione e.txt",
                     "transcripts/transcript_riunione è.txt", "recordings/call_日本.wav"},
                    {"日本 recordings/call_日本.wav - - -",
                     "riunione è - - recaps/recap_riunione è.txt transcripts/transcript_riunione è.txt",
                     "riunione e - - recaps/recap_riunione e.txt -"}},
        ListingCase{"names_that_only_look_alike_are_passed_over",
                    {"recordings/call_1.WAV", "recordings/xcall_2.wav", "recaps/recap_3.md",
                     "recaps/.recap_4.txt.AbC123"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListSessions, AnUploadsOriginalMakesASessionOnlyOnceNoConversionMarksIt) {
    write("recordings/recording_ext_1.webm");
    // The optional lets the test drop the mark at a chosen moment while the file itself stays
    // where it is.
    std::optional<common::InUseMark> converting(std::in_place, at("recordings/recording_ext_1.webm"));
    EXPECT_TRUE(list_sessions().empty());
    EXPECT_FALSE(find_session("1").has_value());
    converting.reset();  // the conversion failed, or its process died
    ASSERT_EQ(list_sessions().size(), 1u);
    EXPECT_EQ(list_sessions()[0].video, at("recordings/recording_ext_1.webm"));
}

TEST_F(ListSessions, FirstExistingTakesFoldersAndKeepsTheGivenOrder) {
    write("recordings/b.txt");
    // The folder and the file both exist here, so the result shows that the earlier entry wins and
    // that a folder passes as existing.
    EXPECT_EQ(_first_existing({at("nothing"), at("recordings"), at("recordings/b.txt")}), at("recordings"));
    EXPECT_EQ(_first_existing({at("nothing"), at("recordings/b.txt")}), at("recordings/b.txt"));
    EXPECT_EQ(_first_existing({at("nothing")}), std::nullopt);
    EXPECT_EQ(_first_existing({}), std::nullopt);
}

TEST_F(ListSessions, RecordKeepsItsKeyOrderAndNullsAbsentFiles) {
    write("recaps/recap_1.txt");
    auto json = to_json(list_sessions().at(0));
    // Comparing the dumped text pins the key order and the explicit nulls. The path is inserted
    // without escaping, so this holds only while the user folder's path has no character that JSON
    // must escape.
    EXPECT_EQ(json.dump(), R"({"ts":"1","wav":null,"video":null,"recap":")" + at("recaps/recap_1.txt").string() +
                               R"(","transcript":null})");
}

}  // namespace
}  // namespace quillora::recap
