/*
 * Checks how align_speakers joins timed transcript segments with speaker turns to make labelled
 * lines of text. The table of cases feeds one parameterised test, which compares the whole
 * returned string, so line breaks and spacing count too. A separate test passes the optional label
 * argument.
 */
#include <gtest/gtest.h>

#include "engine/recap/diarization.h"

namespace quillora::recap {
namespace {

struct AlignCase {
    const char* name;
    WhisperSegments segments;
    std::vector<SpeakerTurn> turns;
    std::string expected;
};
// GoogleTest finds this by argument lookup and prints the case name on failure instead of the
// bytes of the struct.
void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class AlignSpeakers : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignSpeakers, LabelsRunsOfTheDominantSpeaker) {
    const AlignCase& c = GetParam();
    EXPECT_EQ(align_speakers(c.segments, c.turns), c.expected);
}

// In the last case the turns go SPEAKER_01, SPEAKER_00, SPEAKER_01: the first one heard becomes
// Person 1, the next Person 2, and the third line goes back to Person 1. The lambda turns case
// names into test names, which GoogleTest requires to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignSpeakers,
    ::testing::Values(
        AlignCase{"no_turns_gives_one_plain_line",
                  {{0, 1, " uno ", true}, {1, 2, "due", true}, {2, 3, "tre ", true}},
                  {},
                  "uno due tre"},
        AlignCase{"turns_without_segments_give_nothing", {}, {{0, 5, "SPEAKER_00"}}, ""},
        AlignCase{"consecutive_segments_of_one_speaker_join",
                  {{0, 1, "ciao", true}, {1, 2, " come va", true}, {2, 3, "bene", true}},
                  {{0, 2, "SPEAKER_01"}, {2, 3, "SPEAKER_00"}},
                  "Person 1: ciao come va\nPerson 2: bene"},
        AlignCase{"end_touching_a_turn_start_gets_nothing_from_it",
                  {{0, 1, "a", true}},
                  {{1, 2, "SPEAKER_00"}, {0, 1, "SPEAKER_01"}},
                  "Person 1: a"},
        AlignCase{"totals_are_summed_per_speaker",
                  {{0, 3, "x", true}},
                  {{0, 1.2, "SPEAKER_00"}, {1.2, 2.2, "SPEAKER_01"}, {2.5, 3.0, "SPEAKER_01"}},
                  "Person 1: x"},
        AlignCase{"equal_totals_go_to_the_first_overlapping_turn",
                  {{0, 2, "x", true}},
                  {{0, 1, "B"}, {1, 2, "A"}},
                  "Person 1: x"},
        AlignCase{"unclaimed_segment_ends_the_run_before_it",
                  {{0, 1, "a", true}, {5, 6, "lost", true}, {1, 2, "b", true}},
                  {{0, 2, "SPEAKER_00"}},
                  "Person 1: a\nPerson 1: b"},
        AlignCase{"no_overlap_at_all_gives_nothing",
                  {{10, 11, "a", true}},
                  {{0, 2, "SPEAKER_00"}},
                  ""},
        AlignCase{"numbers_follow_first_appearance_not_model_labels",
                  {{0, 1, "a", true}, {1, 2, "b", true}, {2, 3, "c", true}},
                  {{0, 1, "SPEAKER_01"}, {1, 2, "SPEAKER_00"}, {2, 3, "SPEAKER_01"}},
                  "Person 1: a\nPerson 2: b\nPerson 1: c"}),
    [](const auto& info) { return std::string(info.param.name); });

// The label replaces "Person" only; the number still counts by appearance, so SPEAKER_03, heard
// first, gets 1.
TEST(AlignSpeakersLabel, UsesTheGivenLabel) {
    EXPECT_EQ(align_speakers({{0, 1, "buongiorno", true}}, {{0, 1, "SPEAKER_03"}}, "Persona"),
              "Persona 1: buongiorno");
}

}  // namespace
}  // namespace quillora::recap
