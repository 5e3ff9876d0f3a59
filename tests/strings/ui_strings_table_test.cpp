// The shape of the UI string table and the texts that code and users rely on word for word.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/foundation/ui_strings.h"

namespace quillora::foundation {
namespace {

// at() throws when the language is missing, which fails the test; operator[] on a const JSON
// object would be undefined there.
const nlohmann::ordered_json& table(const char* lang) { return STRINGS().at(lang); }

// An ordered_json iterates in insertion order, so the result shows the order in which the table
// was written. A plain json would sort its keys and hide a difference in order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& t) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : t.items()) keys.push_back(key);
    return keys;
}

// The lines of an entry: the text itself, or each line of a list-valued entry.
std::vector<std::string> texts_of(const nlohmann::ordered_json& entry) {
    // A text becomes a vector of one, so callers can loop over both kinds of entry alike. An entry
    // that is neither a string nor a list of strings makes get throw.
    if (entry.is_string()) return {entry.get<std::string>()};
    return entry.get<std::vector<std::string>>();
}

TEST(UiStringsTable, HasItalianAndEnglishWithTheSameKeysInTheSameOrder) {
    // An ASSERT, because the checks below need both tables. It also pins Italian as the first one.
    ASSERT_EQ(keys_of(STRINGS()), (std::vector<std::string>{"it", "en"}));
    const auto it_keys = keys_of(table("it"));
    // Whoever adds or removes a key must change this count too. The comparison with the English
    // keys then catches a key that was added to one table only, or at a different place.
    EXPECT_EQ(it_keys.size(), 209u);
    EXPECT_EQ(it_keys, keys_of(table("en")));
    EXPECT_EQ(it_keys.front(), "menu_options");
    EXPECT_EQ(it_keys.back(), "err_settings_save");
}

TEST(UiStringsTable, ListKeysHoldTheirNumberOfLinesAndEveryOtherEntryIsText) {
    // A key that is not listed here must hold a single text, so a new list-valued key has to be
    // entered with its number of lines.
    const std::map<std::string, std::size_t> list_lengths = {
        {"wizard_steps", 5}, {"diarization_setup_steps", 7}, {"cfg_hf_steps", 7}};
    for (const char* lang : {"it", "en"}) {
        for (const auto& [key, entry] : table(lang).items()) {
            SCOPED_TRACE(std::string(lang) + "/" + key);
            const auto list = list_lengths.find(key);
            if (list == list_lengths.end()) {
                // The type is asserted before the text is read, since get<std::string>() throws on
                // anything but a string. A failed ASSERT leaves the whole test, so the entries
                // after it go unchecked in that run.
                ASSERT_TRUE(entry.is_string());
                EXPECT_FALSE(entry.get<std::string>().empty());
                continue;
            }
            ASSERT_TRUE(entry.is_array());
            EXPECT_EQ(entry.size(), list->second);
            for (const auto& line : entry) {
                ASSERT_TRUE(line.is_string());
                EXPECT_FALSE(line.get<std::string>().empty());
            }
        }
    }
}

struct Telling {
    const char* key;
    const char* it;
    const char* en;
};

// The comparison is exact down to the blanks: the space that ends "Whisper error: " and the two
// spaces before "sk-" count. A change of wording in the table has to be made here as well, in both
// languages.
const Telling kTelling[] = {
    {"err_busy", "Quillora sta già registrando o elaborando una call: riprova tra poco.",
     "Quillora is already recording or processing a call: try again shortly."},
    {"err_no_key", "Chiave OpenAI non configurata: inseriscila in Impostazioni.",
     "OpenAI key not set: add it in Settings."},
    {"err_no_audio", "Nessun audio registrato. Controlla i dispositivi selezionati.",
     "No audio recorded. Check the selected devices."},
    {"err_wav_read", "Errore lettura registrazione: ", "Error reading recording: "},
    {"err_whisper", "Errore Whisper: ", "Whisper error: "},
    {"err_gpt", "Errore GPT: ", "GPT error: "},
    {"err_empty_transcript", "Trascrizione vuota — nessuna voce rilevata.",
     "Empty transcript — no voice detected."},
    {"err_recap_empty", "(recap vuoto)", "(empty recap)"},
    {"no_recap_to_save", "Nessun recap da salvare.", "No recap to save."},
    {"wizard_err_invalid", "La chiave non sembra valida — deve iniziare con  sk-",
     "The key does not look valid — it must start with  sk-"},
    {"wizard_err_save", "Impossibile salvare il file .env: ", "Could not save .env file: "},
    {"speaker_label", "Persona", "Person"},
    {"post_rec_msg",
     "Registrazione salvata: durata {duration}, {size}.\n\nVuoi generare il recap con l'AI "
     "(trascrizione Whisper + GPT)?\nPer call brevi o senza contenuto puoi saltarlo e non consumare "
     "token.",
     "Recording saved: duration {duration}, {size}.\n\nGenerate the recap with AI (Whisper "
     "transcription + GPT)?\nFor short or empty calls you can skip it and save tokens."},
    {"archive_gen_confirm",
     "Generare il recap per la sessione del {}?\n\nVerranno usati token AI (Whisper + GPT).",
     "Generate the recap for the session of {}?\n\nAI tokens will be used (Whisper + GPT)."},
    {"confirm_free_space",
     "Eliminare i file audio/video di {} sessioni? I recap e le trascrizioni testuali restano "
     "nell'archivio.",
     "Delete the audio/video files of {} sessions? The text recaps and transcripts stay in the "
     "archive."},
    {"freed_space", "Eliminati i media di {} sessioni. Testi conservati.",
     "Removed media of {} sessions. Text kept."},
    {"confirm_delete_one",
     "Eliminare la sessione del {}?\n\nVerranno rimossi tutti i file associati.",
     "Delete the session from {}?\n\nAll related files will be removed."},
    {"confirm_delete_all", "Eliminare tutte le {} sessioni?\n\nL'operazione non è reversibile.",
     "Delete all {} sessions?\n\nThis cannot be undone."},
    {"saved_recap", "Recap salvato in:\n{}", "Recap saved in:\n{}"},
};

TEST(UiStringsTable, TellingEntriesAreVerbatimInBothLanguages) {
    for (const auto& t : kTelling) {
        SCOPED_TRACE(t.key);
        // get<std::string>() makes this a comparison of characters; with a pointer on both sides
        // it would compare addresses.
        EXPECT_EQ(table("it").at(t.key).get<std::string>(), t.it);
        EXPECT_EQ(table("en").at(t.key).get<std::string>(), t.en);
    }
}

// Placeholders are filled by whoever shows a text, so a translation that loses or renames one
// breaks that caller; braces anywhere else would be taken for a placeholder.
TEST(UiStringsTable, PlaceholdersAreTheSameInBothLanguagesAndOnlyWhereExpected) {
    // The placeholders of each text in the order they appear in it. A key that is not listed must
    // have no braces in either language.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"post_rec_msg", {"{duration}", "{size}"}},
        {"archive_gen_confirm", {"{}"}},
        {"confirm_free_space", {"{}"}},
        {"freed_space", {"{}"}},
        {"confirm_delete_one", {"{}"}},
        {"confirm_delete_all", {"{}"}},
        {"saved_recap", {"{}"}},
        {"about_body", {"{version}"}},
    };
    // The whole placeholder comes first because alternatives are tried from left to right;
    // otherwise "{size}" would come apart into two braces. The second alternative picks up what
    // the first cannot match: "{Size}" gives "{" and "}", which equals no expected list, so a
    // misspelt placeholder fails.
    const std::regex brace(R"(\{[a-z_]*\}|[{}])");
    for (const char* lang : {"it", "en"}) {
        for (const auto& [key, entry] : table(lang).items()) {
            SCOPED_TRACE(std::string(lang) + "/" + key);
            std::vector<std::string> found;
            // The matches of all the lines of a list-valued entry go into one vector, in reading
            // order.
            for (const auto& text : texts_of(entry))
                for (std::sregex_iterator m(text.begin(), text.end(), brace), end; m != end; ++m)
                    found.push_back(m->str());
            const auto want = expected.find(key);
            // Order and number both count: post_rec_msg must name {duration} before {size} in each
            // language, and a second {} in saved_recap would fail.
            EXPECT_EQ(found, want == expected.end() ? std::vector<std::string>{} : want->second);
        }
    }
}

}  // namespace
}  // namespace quillora::foundation
