// S answers from the table of the current settings language, falls back to Italian, and gives
// the key back when no table holds it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "engine/foundation/settings.h"
#include "engine/foundation/ui_strings.h"

namespace quillora::foundation {
namespace {

// Written out here rather than read from STRINGS(), so that a lookup in the wrong table cannot
// agree with itself.
const char* const kBusyIt = "Quillora sta già registrando o elaborando una call: riprova tra poco.";
const char* const kBusyEn = "Quillora is already recording or processing a call: try again shortly.";

// nullopt removes the language from the settings map.
void set_language(const std::optional<nlohmann::ordered_json>& language) {
    // Each test sets the language before it looks anything up, so none depends on what an earlier
    // one left in the settings.
    change_settings([&](Settings& s) {
        if (language) s["language"] = *language;
        else s.erase("language");
    });
}

struct LanguageCase {
    const char* name;
    // Held as JSON so that a case can store a value that is no string. nullopt means no entry at
    // all, while nullptr stores an entry whose value is null.
    std::optional<nlohmann::ordered_json> language;
    const char* busy;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class UiStringsLookup : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(UiStringsLookup, AnswersFromTheTableOfTheSettingsLanguage) {
    set_language(GetParam().language);
    EXPECT_EQ(S("err_busy"), GetParam().busy);
}

// "EN" shows that the language is matched by exact case. 5 and null show that a value of the wrong
// type falls back to Italian rather than failing.
INSTANTIATE_TEST_SUITE_P(
    Languages, UiStringsLookup,
    ::testing::Values(LanguageCase{"English", "en", kBusyEn}, LanguageCase{"Italian", "it", kBusyIt},
                      LanguageCase{"Missing", std::nullopt, kBusyIt},
                      LanguageCase{"NoTable", "fr", kBusyIt},
                      LanguageCase{"UpperCase", "EN", kBusyIt},
                      LanguageCase{"Empty", "", kBusyIt}, LanguageCase{"Number", 5, kBusyIt},
                      LanguageCase{"Null", nullptr, kBusyIt}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST(UiStringsLookupTest, UnknownLanguageGivesTheItalianEntryOfEveryKey) {
    set_language("de");
    for (const auto& [key, entry] : STRINGS().at("it").items()) {
        SCOPED_TRACE(key);
        // S_entry is compared as JSON, so this loop covers list-valued entries as well as plain
        // texts.
        EXPECT_EQ(S_entry(key), entry);
    }
}

TEST(UiStringsLookupTest, UnknownKeyGivesTheKeyItselfInEitherLanguage) {
    // "fr" has no table, so it takes the fallback to Italian first and must still end at the key.
    for (const char* language : {"it", "en", "fr"}) {
        set_language(language);
        EXPECT_EQ(S("no_such_key"), "no_such_key");
        EXPECT_EQ(S_entry("no_such_key"), "no_such_key");
    }
}

TEST(UiStringsLookupTest, LanguageChangeAppliesToTheVeryNextLookup) {
    set_language("it");
    EXPECT_EQ(S("speaker_label"), "Persona");
    set_language("en");
    EXPECT_EQ(S("speaker_label"), "Person");
}

TEST(UiStringsLookupTest, ListKeyEntryIsTheListOfTheCurrentLanguage) {
    set_language("en");
    const auto steps = S_entry("cfg_hf_steps");
    ASSERT_TRUE(steps.is_array());
    EXPECT_EQ(steps, STRINGS().at("en").at("cfg_hf_steps"));
}

}  // namespace
}  // namespace quillora::foundation
