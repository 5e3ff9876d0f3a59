// The quality filter, the degenerate test and repeat removal on answered segments.
#include <gtest/gtest.h>

#include "engine/recap/segment_filter.h"
#include "engine/recap/transcription_request.h"

namespace quillora::recap {
namespace {

// Scores stand in the order no-speech probability, average log probability, compression ratio, the
// same order as the figures in the JSON answer further down.
struct FilterCase {
    const char* text;
    SegmentScores scores;
    bool keep;
};

TEST(SegmentFilter, ScoresAndTextsDecide) {
    // Inside all three limits: below 0.6, above -1.0 and below 2.4. The score rows move one figure
    // at a time away from this, so a failing row points at a single limit; the text rows keep it,
    // so that only the text can reject them.
    const SegmentScores good{0.1, -0.3, 1.5};
    const std::vector<FilterCase> cases = {
        {"Parliamo del progetto", good, true},
        {"Parliamo del progetto", {0.6, -0.3, 1.5}, false},   // limits are strict
        {"Parliamo del progetto", {0.59, -0.3, 1.5}, true},
        {"Parliamo del progetto", {0.1, -1.0, 1.5}, false},
        {"Parliamo del progetto", {0.1, -0.99, 1.5}, true},
        {"Parliamo del progetto", {0.1, -0.3, 2.4}, false},
        {"Parliamo del progetto", {}, true},                  // missing figures count as 0.0: the text decides
        {"Ok", {}, false},
        {"Ok", good, false},
        {"12345 67", good, false},
        {"a b c d", good, false},
        {"___ 1_2", good, false},
        {"Sì, certo", good, true},
        {"Sottotitoli a cura della redazione", good, false},
        {"Sottotitoli creati dalla comunità Amara.org", good, false},
        {"SUBTITLES BY someone", good, false},
        {"Grazie per la visione!", good, false},
        {"thanks for watching and bye", good, false},
        {"Iscriviti al canale", good, false},
        {"Ciao привет amici", good, false},
        {"Ciao שלום amici", good, false},
        {"Ciao مرحبا amici", good, false},
        {"Ciao こんにちは amici", good, false},
        {"Ciao 你好 amici", good, false},
        {"Ciao 안녕 amici", good, false},
        {"Ciao Ελληνικά amici", good, true},  // Greek is not a listed script
    };
    for (const FilterCase& c : cases) EXPECT_EQ(passes_segment_filter(c.text, c.scores), c.keep) << c.text;
}

TEST(SegmentFilter, AnswerSegmentsBecomeShiftedJudgedRecords) {
    // The second segment has no figures and the third has no text either, to show which fields may
    // be absent from an answer.
    nlohmann::json answer = {{"segments",
                              {{{"start", 1.5}, {"end", 3.0}, {"text", "  Buongiorno a tutti "},
                                {"no_speech_prob", 0.1}, {"avg_logprob", -0.2}, {"compression_ratio", 1.1}},
                               {{"start", 3.0}, {"end", 4.0}, {"text", " Ok"}},
                               {{"start", 4.0}, {"end", 5.0}}}}};
    // The offset is added to both ends: 1.5 becomes 541.5 and 3.0 becomes 543.0.
    WhisperSegments segs = segments_from_answer(answer, 540.0);
    // Rejected segments stay in the result with keep off. The degenerate test needs them, since it
    // adds up their time.
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_DOUBLE_EQ(segs[0].start, 541.5);
    EXPECT_DOUBLE_EQ(segs[0].end, 543.0);
    EXPECT_EQ(segs[0].text, "Buongiorno a tutti");
    EXPECT_TRUE(segs[0].keep);
    EXPECT_EQ(segs[1].text, "Ok");
    EXPECT_FALSE(segs[1].keep);
    EXPECT_EQ(segs[2].text, "");
    EXPECT_FALSE(segs[2].keep);

    EXPECT_TRUE(segments_from_answer(nlohmann::json::object(), 0).empty());
    EXPECT_TRUE(segments_from_answer({{"segments", nlohmann::json::array()}}, 0).empty());
    // A missing start is an error, unlike a missing text, which only gives an empty, rejected
    // segment.
    EXPECT_THROW(segments_from_answer({{"segments", {{{"end", 1.0}, {"text", "senza inizio"}}}}}, 0),
                 std::runtime_error);
}

// The kept segment runs to 200 s, past the 120 s the callers pass, so the share must be taken of
// the given duration: 30.5 s is about 25.4% of 120 but only 15.25% of 200.
WhisperSegments dropped_for(double seconds) { return {{0.0, seconds, "x", false}, {seconds, 200.0, "ok", true}}; }

TEST(DegenerateTest, ShareOfRejectedTimeDecides) {
    EXPECT_FALSE(_is_degenerate({{0.0, 60.0, "x", false}}, 60.0));  // a minute is never judged
    // 30 of 120 s is exactly a quarter and still passes; half a second more tips it over.
    EXPECT_FALSE(_is_degenerate(dropped_for(30.0), 120.0));
    EXPECT_TRUE(_is_degenerate(dropped_for(30.5), 120.0));
    // Read as a positive length, these 40 s would be a third of the track and give true.
    EXPECT_FALSE(_is_degenerate({{50.0, 10.0, "x", false}}, 120.0));  // an end before its start adds nothing
    EXPECT_FALSE(_is_degenerate({}, 540.0));
}

std::vector<std::string> texts(const WhisperSegments& segs) {
    std::vector<std::string> out;
    for (const auto& s : segs) out.push_back(s.text);
    return out;
}

// Times and keep are the same for each segment, so only the texts can make a difference.
WhisperSegments with_texts(std::vector<std::string> list) {
    WhisperSegments segs;
    for (auto& t : list) segs.push_back({0, 1, t, true});
    return segs;
}

TEST(DropRepeats, OnlyNeighboursEqualIgnoringCaseGo) {
    // The first spelling of a run survives. The last entry lacks the full stop, so it is a
    // different text.
    EXPECT_EQ(texts(_drop_repeats(with_texts({"Grazie.", "grazie.", "GRAZIE.", "Grazie"}))),
              (std::vector<std::string>{"Grazie.", "Grazie"}));
    EXPECT_EQ(texts(_drop_repeats(with_texts({"A", "B", "A"}))), (std::vector<std::string>{"A", "B", "A"}));
    // Accented capitals match their small letters, but ß is not expanded to SS, so the two street
    // spellings both stay.
    EXPECT_EQ(texts(_drop_repeats(with_texts({"PERCHÉ SÌ", "perché sì", "Straße", "STRASSE"}))),
              (std::vector<std::string>{"PERCHÉ SÌ", "Straße", "STRASSE"}));
}

}  // namespace
}  // namespace quillora::recap
