// The page in its window: untrusted text stays text, the close refused while busy, settings saved and
// read back, and the language switched at once.
#include "tests/page/page_fixture.h"

namespace quillora::testing {
namespace {

class PageWindowTest : public PageTest {};

// Follows the hostile texts through the result, the archive detail and the archive list, and
// counts elements only once all three have been filled.
TEST_F(PageWindowTest, RecapAndTranscriptWithMarkupShowAsPlainTextAndNothingRuns) {
    open({.hostile = true});
    auto& p = page();
    p.command("!scene choice");
    ASSERT_TRUE(p.wait_until(shown("rec-choice")));
    ASSERT_TRUE(p.click("choice-recap"));
    ASSERT_TRUE(p.wait_until(shown("result-recap"), std::chrono::seconds(30)));
    // Finding the tag's own characters in the text means it was inserted as text; parsed markup
    // would have left none of them.
    EXPECT_TRUE(p.wait_until(has_text("rec-result-title", "<img src=x onerror=")));
    EXPECT_TRUE(p.wait_until(has_text("result-recap", "<script>window.__pwned=2</script>")));
    EXPECT_TRUE(p.wait_until(has_text("result-email", "<a href=")));

    ASSERT_TRUE(p.click("rec-open-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-recap")));
    EXPECT_TRUE(p.wait_until(has_text("arc-transcript", "<img src=x onerror=")));
    ASSERT_TRUE(p.click("arc-back"));
    ASSERT_TRUE(p.wait_until(has_text("arc-list", "<b>Q3</b>")));

    // The query also sees hidden elements, so views left earlier still count. Scripts with a src
    // are left out of the count.
    EXPECT_EQ(p.eval("document.querySelectorAll('main img, main script:not([src]), main a, main b, main i').length"), "0");
    // The hostile script would set this global. typeof gives a string, so the JSON answer keeps
    // its quotes.
    EXPECT_EQ(p.eval("typeof window.__pwned"), "\"undefined\"");
}

TEST_F(PageWindowTest, CloseIsRefusedWhileBusyWithThePagesNotice) {
    open({.scene = "recording"});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("rec-live")));
    // Moving away from the live view first gives the last check of the refusal its meaning: the
    // page has to come back to rec-live by itself.
    ASSERT_TRUE(p.click("nav-settings"));
    p.request_close();
    // request_close reports nothing, so this line from the host is the proof that the request
    // arrived and was answered.
    ASSERT_TRUE(p.wait_for_line("CLOSE REFUSED"));
    // The notice says why, and the page shows the session that keeps it open.
    EXPECT_TRUE(p.wait_until(shown("banner") + " && " + has_text("banner-text", "Quillora resta aperto")));
    EXPECT_TRUE(p.wait_until(shown("rec-live")));

    p.command("!scene idle");
    // The second request waits until the page shows the idle state, so that it is not judged
    // against the recording.
    ASSERT_TRUE(p.wait_until(shown("rec-setup")));
    p.request_close();
    EXPECT_TRUE(p.wait_for_line("CLOSE GRANTED"));
}

TEST_F(PageWindowTest, SettingsAreSavedAndReadBack) {
    open();
    auto& p = page();
    ASSERT_TRUE(p.click("nav-settings"));
    ASSERT_TRUE(p.wait_until(shown("set-model")));
    EXPECT_TRUE(p.wait_until(has_text("set-key-status", "…3xQz")));
    EXPECT_TRUE(p.wait_until(has_text("set-version", "3.5")));

    ASSERT_TRUE(p.select("set-model", "gpt-5.4"));
    ASSERT_TRUE(p.click("set-general-save"));
    // Waiting for the result text keeps the next step from starting before the save has finished.
    ASSERT_TRUE(p.wait_until(has_text("set-general-result", "Modello salvato")));

    // A key without the prefix is refused with the controller's text; a good one shows its hint.
    ASSERT_TRUE(p.type("set-key", "pk-wrong"));
    ASSERT_TRUE(p.click("set-key-save"));
    EXPECT_TRUE(p.wait_until(has_text("set-key-result", "deve iniziare con")));
    // The blanks around the key are deliberate: the hint expected below is its last four
    // characters, WXYZ, while an untrimmed key would end in "XYZ" and a blank.
    ASSERT_TRUE(p.type("set-key", "  sk-test-abcdefWXYZ "));
    ASSERT_TRUE(p.click("set-key-test"));
    EXPECT_TRUE(p.wait_until(has_text("set-key-result", "La chiave funziona")));
    ASSERT_TRUE(p.click("set-key-save"));
    EXPECT_TRUE(p.wait_until(has_text("set-key-status", "…WXYZ")));
    // After a save the field is emptied, so the full key does not stay in the page.
    EXPECT_EQ(p.eval("document.getElementById('set-key').value"), "\"\"");

    // A fatal failure inside a helper returns only from the helper; this macro makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(fill_cloud("https://dav.example.test/remote.php", "marta", "s3cret", "Calls"));
    ASSERT_TRUE(p.click("set-cloud-test"));
    EXPECT_TRUE(p.wait_until(has_text("set-cloud-result", "Connessione riuscita")));
    ASSERT_TRUE(p.click("set-cloud-save"));
    ASSERT_TRUE(p.wait_until(has_text("set-cloud-result", "Impostazioni cloud salvate")));

    // Read back: away and back again, the page shows what the controller now holds.
    ASSERT_TRUE(p.click("nav-record"));
    ASSERT_TRUE(p.click("nav-settings"));
    // The eval checks below read once and do not retry, so the view must have finished loading
    // before them.
    ASSERT_TRUE(p.wait_until("!document.getElementById('view-settings').hasAttribute('aria-busy')"));
    ASSERT_TRUE(p.wait_until(shown("set-cloud-pass-note")));
    EXPECT_EQ(p.eval("document.getElementById('set-model').value"), "\"gpt-5.4\"");
    EXPECT_EQ(p.eval("document.getElementById('set-cloud-url').value"), "\"https://dav.example.test/remote.php\"");
    EXPECT_EQ(p.eval("document.getElementById('set-cloud-dir').value"), "\"Calls\"");
    EXPECT_EQ(p.eval("document.getElementById('set-cloud-enabled').checked"), "true");
    // The stored password is not put back into its field; the note awaited above stands in for it.
    EXPECT_EQ(p.eval("document.getElementById('set-cloud-pass').value"), "\"\"");

    // Another user without a new password is warned about.
    ASSERT_TRUE(p.type("set-cloud-user", "luca"));
    EXPECT_TRUE(p.wait_until(shown("set-cloud-warning")));
    // The warning depends on both fields: typing a password for the new user is enough to clear
    // it.
    ASSERT_TRUE(p.type("set-cloud-pass", "n3w"));
    EXPECT_TRUE(p.wait_until("!" + shown("set-cloud-warning")));
}

TEST_F(PageWindowTest, LanguageChangesEverywhereAtOnce) {
    open();
    auto& p = page();
    // The Italian texts are confirmed first, so the English ones found later must come from the
    // switch.
    ASSERT_TRUE(p.wait_until(has_text("nav-record", "Registra") + " && " + has_text("rec-start", "Avvia")));
    ASSERT_TRUE(p.click("nav-settings"));
    ASSERT_TRUE(p.wait_until(shown("set-language")));
    ASSERT_TRUE(p.select("set-language", "en"));
    // Choosing the option only changes the field; the new language is expected after the save.
    ASSERT_TRUE(p.click("set-general-save"));
    ASSERT_TRUE(p.wait_until(has_text("nav-record", "Record") + " && " + has_text("nav-archive", "Archive")));
    EXPECT_TRUE(p.wait_until(has_text("set-key-title", "OpenAI API key")));
    EXPECT_EQ(p.eval("document.documentElement.lang"), "\"en\"");
    ASSERT_TRUE(p.click("nav-record"));
    // This button was already shown in Italian, so it must have been rewritten while its view was
    // hidden.
    EXPECT_TRUE(p.wait_until(has_text("rec-start", "Start recording")));
    // Texts the controller writes come in the new language too.
    p.command("!scene error");
    ASSERT_TRUE(p.wait_until(shown("rec-error") + " && " + has_text("rec-error-text", "Whisper error: ")));
}

}  // namespace
}  // namespace quillora::testing

namespace quillora::testing {
namespace {

// Every control the user can reach has a name a screen reader can say, on every screen.
TEST_F(PageWindowTest, EveryShownControlHasALabel) {
    // Lists the rendered controls that have no label, aria-label, aria-labelledby or text of their
    // own. Elements such as a div with a tabindex have no labels property, hence the test before
    // its length. Each entry is an id or the start of the element's HTML, so a failure shows which
    // control it is.
    const std::string unlabelled =
        "JSON.stringify([...document.querySelectorAll('button, input, select, textarea, [tabindex=\"0\"]')]"
        ".filter((e) => e.getClientRects().length > 0)"
        ".filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && "
        "!e.getAttribute('aria-labelledby') && !e.textContent.trim())"
        ".map((e) => e.id || e.outerHTML.slice(0, 80)))";
    open();
    auto& p = page();
    struct Screen {
        const char* name;
        std::vector<std::string> steps;  // host commands or ids to click
        std::string ready;
    };
    // The order matters, because the page stays open and each screen starts where the last one
    // ended: "detail" clicks a row of the list that "archive" opened, and "edit" needs that
    // detail.
    const std::vector<Screen> screens = {
        {"setup", {}, shown("rec-start")},
        {"recording", {"!scene recording"}, shown("rec-live")},
        {"choice", {"!scene choice"}, shown("rec-choice")},
        {"done", {"!scene done"}, shown("result-recap")},
        {"error", {"!scene error"}, shown("rec-error")},
        {"archive", {"!scene idle", "nav-archive"}, shown("arc-row-0")},
        {"detail", {"arc-row-0"}, shown("arc-recap")},
        {"edit", {"arc-edit"}, shown("arc-edit-body")},
        {"settings", {"nav-settings"}, shown("set-cloud-url")},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        for (const auto& step : screen.steps) {
            // A leading "!" marks a host command, such as "!scene done"; any other step is the id
            // of a control to click.
            if (step[0] == '!') p.command(step);
            else ASSERT_TRUE(p.click(step));
        }
        // A screen that does not appear ends the test, since later ones build on it, while an
        // unlabelled control lets the remaining screens be checked.
        ASSERT_TRUE(p.wait_until(screen.ready));
        // The list is already JSON text and eval encodes it once more, so an empty list arrives as
        // [] inside quotes.
        EXPECT_EQ(p.eval(unlabelled), "\"[]\"");
    }
}

}  // namespace
}  // namespace quillora::testing
