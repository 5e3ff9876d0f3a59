// Outcomes where the user looks: each result under the control that asked for it, in the page's own
// words with another party's as detail, said once; nothing the user is about to click moves, each
// place opens at its top, notices cover no content; what freeing space and restoring will take is
// said before; and an unsaved recap edit outlives a killed web process.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/common/text.h"
#include "tests/page/page_fixture.h"
#include "tests/support/process_lookup.h"
#include "tests/window/program/x11_window_control.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

class PageOutcomeTest : public PageTest {
protected:
    // The result's line is shown just under the control: below it, within a line or two.
    static std::string under(const std::string& control, const std::string& result) {
        return "(() => { const c = document.getElementById(" + quoted(control) + "), r = document.getElementById(" +
               quoted(result) + "); if (!c || !r || r.getClientRects().length === 0) return false; "
               "const a = c.getBoundingClientRect(), b = r.getBoundingClientRect(); "
               "return b.top >= a.bottom - 1 && b.top - a.bottom < 60; })()";
    }
    // Where an element's top is in the window, as a number the test can keep.
    std::string top_of(const std::string& id) {
        return page().eval("Math.round(document.getElementById(" + quoted(id) + ").getBoundingClientRect().top)").value_or("none");
    }
    // How often a text shows in what the page draws.
    static std::string times_shown(const std::string& text) {
        return "document.body.innerText.split(" + quoted(text) + ").length - 1";
    }
    static std::string scrolled_to_top() { return "document.getElementById('content').scrollTop === 0"; }
    // Scrolls the content to its end, as far as it goes.
    static std::string scroll_to_end() {
        return "(() => { const c = document.getElementById('content'); c.scrollTop = c.scrollHeight; "
               "return c.scrollTop > 0 || c.scrollHeight <= c.clientHeight; })()";
    }
    static std::string dialog_open() { return "document.getElementById('confirm-dialog').open"; }

    void open_archive_row(const std::string& ts, const std::string& ready) {
        auto& p = page();
        ASSERT_TRUE(p.click("nav-archive"));
        ASSERT_TRUE(p.wait_until("!!document.querySelector('#arc-list [data-ts=\"" + ts + "\"]')"));
        ASSERT_TRUE(p.eval("(document.querySelector('#arc-list [data-ts=\"" + ts + "\"]').click(), true)") == "true");
        ASSERT_TRUE(p.wait_until(shown(ready)));
    }

    void open_settings() {
        auto& p = page();
        ASSERT_TRUE(p.click("nav-settings"));
        ASSERT_TRUE(p.wait_until(shown("set-cloud-url") + " && !document.getElementById('view-settings').hasAttribute('aria-busy')"));
    }

    // Kills the page's web process as the system does to one that runs out of memory, and waits for
    // the page that the window loads again in a new one.
    void kill_web_process() {
        auto& p = page();
        ASSERT_TRUE(p.eval("(window.beforeTheKill = true)") == "true");
        const auto web = children_named(p.host_pid(), "WebKitWebProcess");
        ASSERT_FALSE(web.empty()) << "no web process under the host";
        for (pid_t pid : web) ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(p.wait_until("!window.beforeTheKill && document.body.dataset.ready === 'true'", 60s));
    }
};

// Each action's outcome, and where it shows: the control that caused it, the line under it, what it says.
TEST_F(PageOutcomeTest, EachResultShowsUnderItsControlOnceAndInThePagesWords) {
    const fs::path exported = fs::path(std::getenv("HOME")) / "Documenti" / "Revisione del progetto Aurora.txt";
    struct Flow {
        const char* name;
        std::function<void()> before;  // brings the control in sight
        const char* control;
        const char* result;
        std::string says;
        std::string detail;  // the other party's words after the page's own ("" for none)
    };
    const Flow flows[] = {
        {"copy the recap", [this] { open_archive_row("20261215_101500", "arc-copy"); }, "arc-copy",
         "arc-recap-result", "Copiato negli appunti.", ""},
        {"copy the e-mail", nullptr, "arc-copy-email", "arc-email-result", "Copiato negli appunti.", ""},
        {"save the recap to a file", [&] { page().command("!save-to " + exported.string()); },
         "arc-save-file", "arc-recap-result", "Recap salvato nel file:", exported.string()},
        {"test a key the service refuses",
         [this] {
             open_settings();
             page().type("set-key", "pk-not-a-key");
         },
         "set-key-test", "set-key-result",
         "La chiave non funziona: il servizio OpenAI la rifiuta. Controlla di averla copiata per intero, o creane una nuova.",
         "Error code: 401 - Incorrect API key provided"},
        {"save a key", [this] { page().type("set-key", "sk-new-key-WXYZ"); }, "set-key-save",
         "set-key-result", "Chiave salvata.", ""},
        {"save the model", nullptr, "set-general-save", "set-general-result", "Modello salvato.", ""},
        {"test a WebDAV login the server refuses",
         [this] { fill_cloud("https://nas.local/dav", "marta", "wrong", "Calls"); }, "set-cloud-test",
         "set-cloud-result", "Connessione non riuscita: il server ha rifiutato l'accesso. Controlla l'utente e la password.",
         "HTTP 401"},
        {"test without a WebDAV address", [this] { page().type("set-cloud-url", ""); },
         "set-cloud-test", "set-cloud-result", "Connessione non provata. Manca l'indirizzo WebDAV.", ""},
        {"save a WebDAV address that cannot work",
         [this] { page().type("set-cloud-url", "htp//nas.local/dav"); }, "set-cloud-save",
         "set-cloud-result",
         "Impostazioni cloud non salvate. L'indirizzo WebDAV deve essere completo, con https:// o http:// all'inizio "
         "(per esempio https://nas.local/dav).",
         ""},
    };
    fs::create_directories(exported.parent_path());
    std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n";
    open();
    auto& p = page();
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        if (flow.before) {
            ASSERT_NO_FATAL_FAILURE(flow.before());
        }
        ASSERT_TRUE(p.click(flow.control));
        ASSERT_TRUE(p.wait_until(has_text(flow.result, flow.says))) << p.eval(text_of(flow.result)).value_or("");
        EXPECT_TRUE(p.wait_until(under(flow.control, flow.result)));
        EXPECT_EQ(p.eval(times_shown(flow.says)), "1");
        EXPECT_EQ(p.eval("(document.querySelector('#" + std::string(flow.result) + " .detail') || {}).textContent || ''"),
                  quoted(flow.detail));
    }
    // Neither the refused address nor its switching on reached the settings.
    const auto calls = p.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.rfind("save_settings [{\"cloud\"", 0) == 0; }), 0);
    EXPECT_EQ(common::read_text_file(exported.string()).substr(0, 14), "--- TITOLO ---");
}

// The language's result shows beside it and the model's field stays where the user saw it; the run
// note of the Archive shows under the button that started it, and never above the search field.
TEST_F(PageOutcomeTest, ResultsAppearWithoutMovingWhatTheUserIsAboutToClick) {
    open();
    auto& p = page();
    ASSERT_NO_FATAL_FAILURE(open_settings());
    const std::string model_top = top_of("set-model"), model_save_top = top_of("set-general-save");
    ASSERT_TRUE(p.select("set-language", "it"));
    ASSERT_TRUE(p.wait_until(has_text("set-language-result", "Lingua aggiornata.")));
    EXPECT_EQ(top_of("set-model"), model_top);
    EXPECT_EQ(top_of("set-general-save"), model_save_top);

    open_archive_row("20261214_163000", "arc-generate");
    ASSERT_TRUE(p.click("arc-generate"));
    confirm();
    ASSERT_TRUE(p.wait_until(shown("arc-run") + " && " + under("arc-action-result", "arc-run") + " || " + under("arc-generate", "arc-run")));
    ASSERT_TRUE(p.click("arc-back"));
    ASSERT_TRUE(p.wait_until(shown("arc-search") + " && " + shown("arc-run")));
    const std::string search_top = top_of("arc-search");
    ASSERT_TRUE(p.wait_until(has_text("arc-run", "è pronto"), 30s));
    EXPECT_EQ(top_of("arc-search"), search_top);
    EXPECT_TRUE(p.wait_until(under("arc-list-result", "arc-run") + " || " + under("arc-free-space", "arc-run")));

    // The recap made here is the Archive's to show: Record is ready for the next call at once.
    ASSERT_TRUE(p.click("nav-record"));
    EXPECT_TRUE(p.wait_until(shown("rec-start")));
    EXPECT_FALSE(p.eval(shown("rec-result")) == "true");
}

TEST_F(PageOutcomeTest, EachPlaceOpensAtItsTopAndNoticesCoverNoContent) {
    open({.width = 900, .height = 640});
    auto& p = page();
    struct Move {
        const char* name;
        std::function<void(PageSession&)> go;
        std::string arrived;
    };
    const Move moves[] = {
        {"detail to Record", [](PageSession& s) { s.click("nav-record"); }, shown("rec-start")},
        {"Record to Settings", [](PageSession& s) { s.click("nav-settings"); }, shown("set-cloud-url")},
        {"Settings to the Archive", [](PageSession& s) { s.click("nav-archive"); }, shown("arc-row-0")},
        {"list to a detail", [](PageSession& s) { s.click("arc-row-0"); }, shown("arc-recap")},
        {"detail back to the list", [](PageSession& s) { s.click("arc-back"); }, shown("arc-list-pane")},
        {"the list to Record's result", [](PageSession& s) { s.click("nav-record"); s.command("!scene done"); },
         shown("result-recap")},
        {"Record's result to its setup", [](PageSession& s) { s.click("rec-new"); }, shown("rec-start")},
    };
    open_archive_row("20261215_101500", "arc-recap");
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        // Wherever the user had scrolled to before.
        ASSERT_TRUE(p.wait_until(scroll_to_end()));
        move.go(p);
        ASSERT_TRUE(p.wait_until(move.arrived));
        EXPECT_TRUE(p.wait_until(scrolled_to_top()));
    }

    // A notice takes room under the content; the content ends above it, scrolled or not.
    const std::string content_above = "document.getElementById('content').getBoundingClientRect().bottom <= "
                                      "document.getElementById(ID).getBoundingClientRect().top";
    const auto above = [&](const std::string& id) {
        std::string expression = content_above;
        expression.replace(expression.find("ID"), 2, quoted(id));
        return expression;
    };
    ASSERT_TRUE(p.wait_until(scroll_to_end()));
    p.command("!scene choice");
    ASSERT_TRUE(p.wait_until(shown("choice-keep")));
    p.command("window.QL.closeBlocked()");
    ASSERT_TRUE(p.wait_until(shown("banner")));
    EXPECT_TRUE(p.wait_until(above("banner")));
    ASSERT_TRUE(p.click("choice-keep"));
    ASSERT_TRUE(p.wait_until(shown("toast") + " && " + has_text("toast", "senza recap")));
    EXPECT_TRUE(p.wait_until(above("toast")));
    // The end of the content can still be brought into sight.
    EXPECT_TRUE(p.wait_until("(() => { const c = document.getElementById('content'); c.scrollTop = c.scrollHeight; "
                             "const last = c.querySelector('.view:not([hidden]) .panel:not([hidden])').lastElementChild; "
                             "return last.getBoundingClientRect().bottom <= c.getBoundingClientRect().bottom; })()"));
}

// Free space and restore say before what they take; a session without audio says why it has no
// recap run, after the actions and as it is; Back says its keys without a tooltip; the result of
// freeing space goes at the next thing the user does.
TEST_F(PageOutcomeTest, QuestionsAndNotesSayWhatWillHappen) {
    open();
    auto& p = page();
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-row-2")));
    ASSERT_TRUE(p.click("arc-free-space"));
    ASSERT_TRUE(p.wait_until(dialog_open()));
    EXPECT_TRUE(p.wait_until(has_text("confirm-text", "I recap e le trascrizioni testuali restano nell'archivio.") + " && " +
                             has_text("confirm-text", "Una di queste sessioni non ha né recap né trascrizione: senza i file audio/video "
                                                      "uscirà del tutto dall'archivio.")));
    ASSERT_TRUE(p.click("confirm-ok"));
    ASSERT_TRUE(p.wait_until(has_text("arc-list-result", "Spazio liberato: 58,2 MB. Una sessione senza testi è uscita dall'archivio.")));
    EXPECT_TRUE(p.wait_until(under("arc-free-space", "arc-list-result")));
    ASSERT_TRUE(p.type("arc-search", "listino"));
    EXPECT_TRUE(p.wait_until("!" + shown("arc-list-result")));

    // A second pass finds nothing left to free and says so.
    ASSERT_TRUE(p.type("arc-search", ""));
    ASSERT_TRUE(p.click("arc-free-space"));
    EXPECT_TRUE(p.wait_until(has_text("arc-list-result", "Nessun file audio/video") + " && !" + dialog_open()));

    // The audio went, the recap stays: no recap run, and the reason says so after the actions.
    ASSERT_NO_FATAL_FAILURE(open_archive_row("20261215_101500", "arc-recap"));
    EXPECT_TRUE(p.wait_until(has_text("arc-generate-unavailable", "il recap non si può generare di nuovo")));
    EXPECT_EQ(p.eval("document.getElementById('arc-generate-unavailable').closest('.actions')"), "null");
    EXPECT_EQ(p.eval("document.getElementById('arc-back').title"), "\"\"");
    EXPECT_TRUE(p.wait_until(has_text("arc-back-keys", "Esc")));

    ASSERT_NO_FATAL_FAILURE(edit_recap("Aurora a mano", "--- IN BREVE ---\nCorretto."));
    ASSERT_TRUE(p.wait_until(has_text("arc-action-result", "Recap salvato.") + " && " + shown("arc-restore")));
    ASSERT_TRUE(p.click("arc-restore"));
    ASSERT_TRUE(p.wait_until(dialog_open() + " && " + has_text("confirm-text", "Le modifiche fatte a mano andranno perse.")));
    ASSERT_TRUE(p.click("confirm-ok"));
    EXPECT_TRUE(p.wait_until(has_text("arc-action-result", "Recap originale ripristinato.") + " && " +
                             has_text("arc-detail-title", "Revisione del progetto Aurora")));
}

// What was typed in an edit and where the user was outlive the page's web process; a fresh start
// of the program opens Record.
TEST_F(PageOutcomeTest, AnUnsavedEditAndThePlaceComeBackAfterTheWebProcessIsKilled) {
    open();
    auto& p = page();
    ASSERT_NO_FATAL_FAILURE(open_archive_row("20261215_101500", "arc-edit"));
    ASSERT_TRUE(p.click("arc-edit"));
    ASSERT_TRUE(p.wait_until(shown("arc-edit-body")));
    ASSERT_TRUE(p.type("arc-edit-title", "Titolo scritto a mano"));
    ASSERT_TRUE(p.type("arc-edit-body", "Testo scritto a mano, non ancora salvato."));

    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    ASSERT_TRUE(p.wait_until(shown("arc-edit-body")));
    EXPECT_EQ(p.eval("document.getElementById('arc-edit-title').value"), "\"Titolo scritto a mano\"");
    EXPECT_EQ(p.eval("document.getElementById('arc-edit-body').value"), "\"Testo scritto a mano, non ancora salvato.\"");
    EXPECT_TRUE(p.wait_until(has_text("arc-draft-restored", "Modifica non salvata ripristinata")));
    EXPECT_EQ(p.eval("document.getElementById('nav-archive').getAttribute('aria-current')"), "\"page\"");

    // Once saved nothing is kept: the page comes back to the detail as saved.
    ASSERT_TRUE(p.click("arc-edit-save"));
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Titolo scritto a mano") + " && " + shown("arc-edit")));
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Titolo scritto a mano") + " && " + shown("arc-edit")));
    EXPECT_FALSE(p.eval(shown("arc-edit-body")) == "true");

    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    EXPECT_TRUE(p.wait_until(shown("set-cloud-url")));

    open();
    EXPECT_TRUE(page().wait_until(shown("rec-start")));
}

// The save dialog opens in the user's documents folder: a bare file name typed there lands in it.
TEST_F(PageOutcomeTest, TheSaveDialogOpensInTheDocumentsFolder) {
    const fs::path home = std::getenv("HOME");
    fs::create_directories(home / "Documenti");
    std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n";
    open();
    auto& p = page();
    ASSERT_NO_FATAL_FAILURE(open_archive_row("20261215_101500", "arc-save-file"));
    ASSERT_TRUE(p.click("arc-save-file"));
    X11WindowControl x;
    const std::optional<Window> dialog = x.wait_for_dialog("Quillora", 30s);
    ASSERT_TRUE(dialog) << "no save dialog";
    x.focus(*dialog);
    x.press("a", true);
    x.type("esportato.txt");
    x.press("Return");
    const fs::path saved = home / "Documenti" / "esportato.txt";
    ASSERT_TRUE(p.wait_until(has_text("arc-recap-result", saved.string())));
    EXPECT_TRUE(fs::exists(saved));
}

}  // namespace
}  // namespace quillora::testing
