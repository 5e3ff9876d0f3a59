// The recap instructions, byte for byte.
#include <gtest/gtest.h>

#include "engine/common/text.h"
#include "engine/recap/system_prompt.h"

namespace quillora::recap {
namespace {

// The path starts at the source tree, so the result does not depend on the folder the tests are
// started from.
std::string fixture(const char* name) {
    return common::read_text_file(std::string(QUILLORA_SOURCE_DIR) + "/tests/recap/data/" + name);
}

// Only text closed by a newline counts as a line: "a\nb" gives just "a". The size is therefore the
// number of newlines in the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

TEST(SystemPrompt, MatchesTheReferenceTextExactly) {
    EXPECT_EQ(_build_system_prompt(true), fixture("system_prompt_labelled.txt"));
    EXPECT_EQ(_build_system_prompt(false), fixture("system_prompt_unlabelled.txt"));
}

TEST(SystemPrompt, SpeakerParagraphFollowsTheFlag) {
    for (bool labelled : {true, false}) {
        std::string prompt = _build_system_prompt(labelled);
        auto lines = lines_of(prompt);
        // Stops the test here on a wrong count, because the checks below index into the list.
        ASSERT_EQ(lines.size(), 41u);
        EXPECT_EQ(lines[2], "");
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(lines[3].rfind(labelled ? "La trascrizione può contenere etichette" : "La trascrizione NON ha etichette", 0), 0u);
        EXPECT_EQ(lines[4].rfind("Identifica le persone", 0), 0u);
        EXPECT_EQ(lines.back(), "- Puoi adattare i titoli delle sotto-sezioni al contenuto reale della call.");
        EXPECT_EQ(prompt.back(), '\n');
        EXPECT_EQ(prompt.find('\r'), std::string::npos);
    }
}

}  // namespace
}  // namespace quillora::recap
