// The page keeps what the user typed and tells the outcome where the user looks: an unsaved recap
// edit is left only when the user says so, each Settings section saves itself only, a recap made
// again says what it replaces, a run started in the Archive ends there (error included), and the
// side bar, the close notice, the toggles and the recap document behave as a user expects.
#include <algorithm>
#include <functional>

#include "tests/page/page_fixture.h"

namespace quillora::testing {
namespace {

using namespace std::chrono_literals;

long count_calls(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// A key pressed where the focus is.
void press(PageSession& p, const std::string& key, bool alt) {
    p.eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: '" + key + "', altKey: " +
           (alt ? "true" : "false") + ", bubbles: true, cancelable: true}))");
}

class PageFeedbackTest : public PageTest {
protected:
    static std::string value_of(const std::string& id) { return "(document.getElementById('" + id + "') || {}).value"; }
    static std::string dialog_open() { return "document.getElementById('confirm-dialog').open"; }

    // The first session of the archive opened and its recap in an edit.
    void open_first_edit() {
        auto& p = page();
        ASSERT_TRUE(p.click("nav-archive"));
        ASSERT_TRUE(p.wait_until(shown("arc-row-0")));
        ASSERT_TRUE(p.click("arc-row-0"));
        ASSERT_TRUE(p.wait_until(shown("arc-edit")));
        ASSERT_TRUE(p.click("arc-edit"));
        ASSERT_TRUE(p.wait_until(shown("arc-edit-body")));
    }

    // The same, with a changed body.
    void edit_first_session(const std::string& body) {
        ASSERT_NO_FATAL_FAILURE(open_first_edit());
        ASSERT_TRUE(page().type("arc-edit-body", body));
    }

};

TEST_F(PageFeedbackTest, AnUnsavedRecapEditIsLeftOnlyWhenTheUserSaysSo) {
    struct Case {
        const char* name;
        std::function<void(PageSession&)> leave;
        const char* lands_on;  // what is shown once the changes are discarded
    };
    const Case cases[] = {
        {"back", [](PageSession& p) { p.click("arc-back"); }, "arc-list-pane"},
        {"alt+left", [](PageSession& p) { press(p, "ArrowLeft", true); }, "arc-list-pane"},
        {"escape", [](PageSession& p) { press(p, "Escape", false); }, "arc-recap"},
        {"side bar archive", [](PageSession& p) { p.click("nav-archive"); }, "arc-list-pane"},
        {"side bar settings", [](PageSession& p) { p.click("nav-settings"); }, "set-language"},
        {"side bar record", [](PageSession& p) { p.click("nav-record"); }, "rec-setup"},
    };
    open();
    auto& p = page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(edit_first_session("Testo corretto a mano"));

        c.leave(p);
        ASSERT_TRUE(p.wait_until(dialog_open() + " && " + has_text("confirm-text", "modifiche non salvate")));
        EXPECT_TRUE(p.wait_until(has_text("confirm-ok", "Scarta le modifiche") + " && " + has_text("confirm-cancel", "Continua a modificare")));
        ASSERT_TRUE(p.click("confirm-cancel"));
        ASSERT_TRUE(p.wait_until("!" + dialog_open()));
        EXPECT_TRUE(p.wait_until(shown("arc-edit-body")));
        EXPECT_EQ(p.eval(value_of("arc-edit-body")), "\"Testo corretto a mano\"");

        c.leave(p);
        ASSERT_TRUE(p.wait_until(dialog_open()));
        ASSERT_TRUE(p.click("confirm-ok"));
        EXPECT_TRUE(p.wait_until(shown(c.lands_on)));
        EXPECT_FALSE(p.wait_until(shown("arc-edit-body"), 1s));
    }
    EXPECT_EQ(count_calls(p.calls(), "save_recap"), 0);

    // An edit left unchanged goes without a question.
    ASSERT_NO_FATAL_FAILURE(open_first_edit());
    ASSERT_TRUE(p.click("arc-back"));
    EXPECT_TRUE(p.wait_until(shown("arc-list-pane") + " && !" + dialog_open()));
}

TEST_F(PageFeedbackTest, ALanguageChangeRedrawsAnEditAndSettingsWithWhatWasTyped) {
    open();
    auto& p = page();
    ASSERT_NO_FATAL_FAILURE(edit_first_session("Nuovo testo"));
    ASSERT_TRUE(p.type("arc-edit-title", "Titolo nuovo"));
    // The language set from elsewhere (as at start when the settings answer late).
    p.command("import('/js/strings.js').then((m) => m.setLanguage('en'))");
    ASSERT_TRUE(p.wait_until(has_text("nav-record", "Record") + " && " + has_text("arc-edit-save", "Save")));
    EXPECT_EQ(p.eval(value_of("arc-edit-body")), "\"Nuovo testo\"");
    EXPECT_EQ(p.eval(value_of("arc-edit-title")), "\"Titolo nuovo\"");
    ASSERT_TRUE(p.click("arc-edit-cancel"));
    ASSERT_TRUE(p.wait_until(dialog_open() + " && " + has_text("confirm-text", "unsaved changes")));
    ASSERT_TRUE(p.click("confirm-ok"));

    // Settings: each section saves itself; what was typed in the others stays, through a language change too.
    ASSERT_TRUE(p.click("nav-settings"));
    ASSERT_TRUE(p.wait_until(shown("set-cloud-url") + " && !document.getElementById('view-settings').hasAttribute('aria-busy')"));
    ASSERT_NO_FATAL_FAILURE(fill_cloud("https://dav.example.test/remote.php", "marta", "s3cret", "Calls"));
    ASSERT_TRUE(p.type("set-key", "sk-typed-not-saved"));
    const auto typed_kept = [&] {
        EXPECT_EQ(p.eval(value_of("set-cloud-url")), "\"https://dav.example.test/remote.php\"");
        EXPECT_EQ(p.eval(value_of("set-cloud-user")), "\"marta\"");
        EXPECT_EQ(p.eval(value_of("set-cloud-pass")), "\"s3cret\"");
        EXPECT_EQ(p.eval("document.getElementById('set-cloud-enabled').checked"), "true");
    };

    ASSERT_TRUE(p.select("set-model", "gpt-5.4"));
    ASSERT_TRUE(p.click("set-general-save"));
    ASSERT_TRUE(p.wait_until(has_text("set-general-result", "Model saved") + " || " + has_text("set-general-result", "salvato")));
    typed_kept();
    EXPECT_EQ(p.eval(value_of("set-key")), "\"sk-typed-not-saved\"");

    // The language applies as soon as it is chosen, without its own Save.
    ASSERT_TRUE(p.select("set-language", "it"));
    ASSERT_TRUE(p.wait_until(has_text("nav-record", "Registra") + " && " + has_text("set-language-result", "Lingua aggiornata")));
    typed_kept();
    EXPECT_EQ(p.eval(value_of("set-key")), "\"sk-typed-not-saved\"");
    EXPECT_EQ(p.eval(value_of("set-model")), "\"gpt-5.4\"");

    ASSERT_TRUE(p.type("set-key", "sk-saved-key-WXYZ"));
    ASSERT_TRUE(p.click("set-key-save"));
    ASSERT_TRUE(p.wait_until(has_text("set-key-status", "…WXYZ")));
    typed_kept();

    const auto calls = p.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "save_settings [{\"model\":\"gpt-5.4\"}]"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "save_settings [{\"language\":\"it\"}]"), calls.end());
    EXPECT_EQ(count_calls(calls, "save_settings [{\"cloud\""), 0);
}

TEST_F(PageFeedbackTest, GeneratingAgainSaysWhatItReplacesAndTheDetailFollowsEvenAnInstantRun) {
    open();
    auto& p = page();
    p.command("!instant");
    ASSERT_NO_FATAL_FAILURE(edit_first_session("--- IN BREVE ---\nCorretto a mano."));
    ASSERT_TRUE(p.click("arc-edit-save"));
    ASSERT_TRUE(p.wait_until(shown("arc-edited-note")));

    EXPECT_TRUE(p.wait_until(has_text("arc-generate", "Genera di nuovo")));
    ASSERT_TRUE(p.click("arc-generate"));
    ASSERT_TRUE(p.wait_until(dialog_open()));
    EXPECT_TRUE(p.wait_until(has_text("confirm-text", "Il recap attuale verrà sostituito") + " && " +
                             has_text("confirm-text", "Le modifiche fatte a mano andranno perse")));
    EXPECT_TRUE(p.wait_until(has_text("confirm-ok", "Genera di nuovo")));
    ASSERT_TRUE(p.click("confirm-ok"));

    // The run was over within its call: the detail still shows its outcome, not the old edit.
    EXPECT_TRUE(p.wait_until(has_text("arc-detail-title", "Allineamento settimanale") + " && !" + shown("arc-edited-note")));
    EXPECT_TRUE(p.wait_until(has_text("arc-run", "è pronto")));
    EXPECT_FALSE(p.wait_until(shown("arc-restore"), 1s));

    // A session whose audio is gone is offered no recap run, and says why.
    ASSERT_TRUE(p.click("arc-back"));
    ASSERT_TRUE(p.wait_until(has_text("arc-list", "Colloquio con il fornitore")));
    ASSERT_TRUE(p.eval("document.querySelector('#arc-list [data-ts=\"20261210_090000\"]').click()"));
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Colloquio con il fornitore")));
    EXPECT_TRUE(p.wait_until(shown("arc-generate-unavailable") + " && " + has_text("arc-generate-unavailable", "audio")));
    EXPECT_EQ(p.eval("document.getElementById('arc-generate')"), "null");
}

TEST_F(PageFeedbackTest, ARecapRunStartedInTheArchiveShowsItsProgressAndItsErrorThere) {
    open();
    auto& p = page();
    p.command("!failing");
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-row-1")));
    ASSERT_TRUE(p.click("arc-row-1"));
    ASSERT_TRUE(p.wait_until(shown("arc-no-recap-note")));
    ASSERT_TRUE(p.click("arc-generate"));
    confirm();
    EXPECT_TRUE(p.wait_until(shown("arc-run") + " && " + has_text("arc-run", "Generazione del recap")));
    EXPECT_TRUE(p.wait_until(has_text("arc-run-text", "Trascrizione") + " || " + has_text("arc-run-text", "Scrittura")));
    ASSERT_TRUE(p.wait_until(has_text("arc-run", "non è stato generato") + " && " + has_text("arc-run-text", "Errore GPT: model overloaded"), 30s));
    EXPECT_TRUE(p.wait_until(shown("arc-detail")));

    // Closing it here clears the failure from Record as well.
    ASSERT_TRUE(p.click("arc-run-close"));
    EXPECT_TRUE(p.wait_until("!" + shown("arc-run")));
    ASSERT_TRUE(p.click("nav-record"));
    EXPECT_TRUE(p.wait_until(shown("rec-setup")));
}

TEST_F(PageFeedbackTest, TheSideBarAndTheCloseNoticeFollowTheSession) {
    open({.scene = "recording"});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("rec-live")));
    p.request_close();
    ASSERT_TRUE(p.wait_for_line("CLOSE REFUSED"));
    ASSERT_TRUE(p.wait_until(shown("banner") + " && " + has_text("banner-text", "ferma la registrazione")));

    // At the choice the side bar waits for the user, and the notice says what would let it close.
    p.command("!scene extension-choice");
    EXPECT_TRUE(p.wait_until(has_text("busy-text", "in attesa della tua scelta") + " && " + has_text("busy-text", "estensione")));
    EXPECT_TRUE(p.wait_until(has_text("banner-text", "finché non scegli")));
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.click("busy-show"));
    EXPECT_TRUE(p.wait_until(shown("rec-choice") + " && " + shown("rec-choice-extension")));

    p.command("!scene choice");
    EXPECT_TRUE(p.wait_until(has_text("busy-text", "In attesa della tua scelta") + " && !" + has_text("busy-text", "estensione")));

    // The session ends: the notice about it goes.
    p.command("!scene idle");
    EXPECT_TRUE(p.wait_until("!" + shown("banner") + " && !" + shown("busy-pill")));
}

TEST_F(PageFeedbackTest, ControlsAnswerAsAUserExpects) {
    open({.scene = "paused"});
    auto& p = page();

    // A double click on Resume resumes once; Stop stays where it was.
    ASSERT_TRUE(p.wait_until(has_text("rec-pause", "Riprendi")));
    const std::string stop_x = "document.getElementById('rec-stop').getBoundingClientRect().left";
    const auto before = p.eval(stop_x);
    ASSERT_TRUE(p.eval("(() => { const b = document.getElementById('rec-pause'); b.click(); b.click(); return true; })()") == "true");
    ASSERT_TRUE(p.wait_until(has_text("rec-status", "Registrazione") + " && " + has_text("rec-pause", "Pausa")));
    EXPECT_FALSE(p.wait_until(has_text("rec-pause", "Riprendi"), 1s));
    EXPECT_EQ(count_calls(p.calls(), "pause"), 1);
    EXPECT_EQ(p.eval(stop_x), before);
    p.command("window.QL.closeBlocked()");
    ASSERT_TRUE(p.wait_until(shown("banner")));
    EXPECT_EQ(p.eval(stop_x), before);

    // A session deleted in the Archive is no longer offered on Record.
    p.command("!scene done");
    ASSERT_TRUE(p.wait_until(shown("rec-result") + " && " + shown("result-recap")));
    ASSERT_TRUE(p.click("rec-open-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-recap")));
    ASSERT_TRUE(p.click("arc-delete"));
    ASSERT_TRUE(p.wait_until(dialog_open() + " && " + has_text("confirm-ok", "Elimina") +
                             " && document.getElementById('confirm-ok').classList.contains('danger')"));
    ASSERT_TRUE(p.click("confirm-ok"));
    ASSERT_TRUE(p.wait_until(shown("arc-list-pane")));
    ASSERT_TRUE(p.click("nav-record"));
    EXPECT_TRUE(p.wait_until(shown("rec-setup") + " && !" + shown("rec-result")));
    // The Monitor list is off while the screen is not recorded.
    EXPECT_EQ(p.eval("document.getElementById('rec-video').checked === false && document.getElementById('rec-monitor').disabled"), "true");

    // The side bar's Archive opens the list, not the last detail; Escape goes back from a detail.
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-row-0")));
    ASSERT_TRUE(p.click("arc-row-0"));
    ASSERT_TRUE(p.wait_until(shown("arc-detail-title")));
    ASSERT_TRUE(p.click("nav-record"));
    ASSERT_TRUE(p.click("nav-archive"));
    EXPECT_TRUE(p.wait_until(shown("arc-list-pane") + " && !" + shown("arc-detail")));
    ASSERT_TRUE(p.click("arc-row-0"));
    ASSERT_TRUE(p.wait_until(shown("arc-detail-title")));
    press(p, "Escape", false);
    EXPECT_TRUE(p.wait_until(shown("arc-list-pane")));

    // A file that cannot be opened is offered as a path to copy, in the page's words.
    ASSERT_TRUE(p.click("arc-row-0"));
    ASSERT_TRUE(p.wait_until(shown("arc-open-audio")));
    ASSERT_TRUE(p.click("arc-open-audio"));
    EXPECT_TRUE(p.wait_until(has_text("arc-action-result", "Impossibile aprire il file") + " && " +
                             has_text("arc-open-path", "/home/user/Quillora/recordings/call_") + " && " + shown("arc-open-copy-path")));

    // Testing an empty key field with no key saved says so in place.
    p.command("!scene nokey");
    ASSERT_TRUE(p.click("nav-settings"));
    ASSERT_TRUE(p.wait_until(shown("set-key-test") + " && !document.getElementById('view-settings').hasAttribute('aria-busy')"));
    ASSERT_TRUE(p.click("set-key-test"));
    EXPECT_TRUE(p.wait_until(has_text("set-key-result", "Inserisci una chiave")));
    EXPECT_EQ(count_calls(p.calls(), "test_api_key"), 0);
    // An old result goes as soon as the key is typed again.
    ASSERT_TRUE(p.type("set-key", "sk-"));
    EXPECT_TRUE(p.wait_until(text_of("set-key-result") + " === ''"));
}

TEST_F(PageFeedbackTest, TheRecapReadsAsADocumentAndIsCopiedAsItsFile) {
    open({.scene = "done"});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("result-recap")));
    EXPECT_FALSE(p.eval(has_text("result-recap", "---")) == "true");
    EXPECT_FALSE(p.eval(has_text("result-recap", "TITOLO")) == "true");
    EXPECT_EQ(p.eval("[...document.querySelectorAll('#result-recap h3')].map((h) => h.textContent).join('|')"),
              "\"In breve|Argomenti trattati|Prossimi passi\"");
    EXPECT_EQ(p.eval("document.querySelectorAll('#result-recap ul li').length"), "4");
    EXPECT_TRUE(p.wait_until(has_text("result-recap", "Marta invia il preventivo entro venerdì")));
    // The e-mail has its own place, once.
    EXPECT_TRUE(p.wait_until(has_text("result-email", "grazie per la call")));
    EXPECT_FALSE(p.eval(has_text("result-recap", "grazie per la call")) == "true");
}

}  // namespace
}  // namespace quillora::testing
