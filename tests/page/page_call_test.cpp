// A whole call through the page's own controls, then the session in the archive: open, edit, save,
// restore, delete.
#include <algorithm>

#include "tests/page/page_fixture.h"

namespace quillora::testing {
namespace {

// Each recorded call is one string, the name followed by its arguments as JSON. The whole string
// must match, so argument values and their order count.
bool made_call(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class PageCallTest : public PageTest {};

// Steps that later ones depend on use ASSERT and end the test; checks of what is merely displayed
// use EXPECT and let the call go on.
TEST_F(PageCallTest, RecordsACallFromStartToTheFinishedRecap) {
    open();
    auto& p = page();
    // The device lists arrive after the page opens, so wait for them before choosing from them.
    ASSERT_TRUE(p.wait_until(has_text("rec-loopback", "Monitor of Built-in")));
    // The devices' names are text, also when they look like markup.
    EXPECT_EQ(p.eval("document.querySelector('#rec-mic option[value=\"5\"]').textContent"), "\"Headset <b>Pro</b>\"");
    ASSERT_TRUE(p.select("rec-mic", "5"));
    ASSERT_TRUE(p.check("rec-video", true));
    ASSERT_TRUE(p.select("rec-monitor", "2"));
    ASSERT_TRUE(p.click("rec-start"));

    ASSERT_TRUE(p.wait_until(shown("rec-live")));
    EXPECT_TRUE(p.wait_until(has_text("rec-cpu", "3,4")));
    EXPECT_TRUE(p.wait_until(shown("busy-pill")));
    ASSERT_TRUE(p.click("rec-pause"));
    // One button both pauses and resumes, so the test waits for its new label before clicking
    // again; otherwise the second click could meet the old state.
    ASSERT_TRUE(p.wait_until(has_text("rec-status", "In pausa") + " && " + has_text("rec-pause", "Riprendi")));
    ASSERT_TRUE(p.click("rec-pause"));
    ASSERT_TRUE(p.wait_until(has_text("rec-pause", "Pausa")));
    ASSERT_TRUE(p.click("rec-stop"));

    ASSERT_TRUE(p.wait_until(shown("rec-progress")));
    ASSERT_TRUE(p.wait_until(shown("rec-choice")));
    EXPECT_TRUE(p.wait_until(has_text("choice-video", "Sì") + " && " + has_text("choice-cost", "0,03")));
    ASSERT_TRUE(p.click("choice-recap"));
    // Either part will do, because the run may already have moved to the second one when the page
    // is looked at.
    EXPECT_TRUE(p.wait_until(has_text("rec-step", "parte 1 di 2") + " || " + has_text("rec-step", "parte 2 di 2")));
    EXPECT_TRUE(p.wait_until(has_text("progress-live", "Trascrizione")));
    ASSERT_TRUE(p.wait_until(shown("rec-result") + " && " + shown("result-recap"), std::chrono::seconds(30)));
    EXPECT_TRUE(p.wait_until(has_text("rec-result-title", "Allineamento settimanale")));
    EXPECT_TRUE(p.wait_until(has_text("result-email", "grazie per la call")));
    // Passes when the pill stays hidden for the whole second, so this check takes that second each
    // time it succeeds.
    EXPECT_FALSE(p.wait_until(shown("busy-pill"), std::chrono::seconds(1)));

    const auto calls = p.calls();
    // The arguments are the choices made above: microphone 5, video on, monitor 2.
    EXPECT_TRUE(made_call(calls, "start [5,true,2]"));
    EXPECT_TRUE(made_call(calls, "decide [\"recap\"]"));
    // Resuming sends the same "pause []" as pausing, hence two calls for one pause and one resume.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pause []"), 2);

    ASSERT_TRUE(p.click("rec-new"));
    ASSERT_TRUE(p.wait_until(shown("rec-setup")));
    // Asks for the calls again, since the list above was taken before the click on rec-new.
    EXPECT_TRUE(made_call(p.calls(), "ack []"));
}

TEST_F(PageCallTest, KeepsOrDiscardsAtTheChoiceWithANotice) {
    struct Case {
        const char* button;
        bool confirm;
        const char* notice;
    };
    // Every case opens the page again, so the second does not start from the state the first left.
    // Discarding asks for confirmation and keeping does not.
    for (const Case c : {Case{"choice-keep", false, "senza recap"}, Case{"choice-discard", true, "eliminata"}}) {
        SCOPED_TRACE(c.button);
        open();
        auto& p = page();
        p.command("!scene choice");
        ASSERT_TRUE(p.wait_until(shown("rec-choice")));
        ASSERT_TRUE(p.click(c.button));
        if (c.confirm) confirm();
        EXPECT_TRUE(p.wait_until(has_text("toast", c.notice)));
        EXPECT_TRUE(p.wait_until(shown("rec-setup")));
    }
}

TEST_F(PageCallTest, ACallRecoveredAtStartIsToldWithItsLengthWhereverThePageIs) {
    open();
    auto& p = page();
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(shown("view-archive")));
    p.command("!scene recovered");
    EXPECT_TRUE(p.wait_until(has_text("toast", "1:02:05") + " && " + has_text("toast", "01/12/2026 10:00")));
    EXPECT_TRUE(p.wait_until(shown("view-archive"))) << "the user stays where they are";
}

TEST_F(PageCallTest, ShowsAnErrorWithItsTextUntilDismissed) {
    open();
    auto& p = page();
    p.command("!scene error");
    ASSERT_TRUE(p.wait_until(shown("rec-error") + " && " + has_text("rec-error-text", "Errore Whisper: connection refused")));
    ASSERT_TRUE(p.click("rec-error-dismiss"));
    ASSERT_TRUE(p.wait_until(shown("rec-setup")));
}

TEST_F(PageCallTest, WithoutAKeyTheStartIsOffAndSettingsAreOffered) {
    open({.scene = "nokey"});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("rec-no-key")));
    // eval returns the result as JSON text, so a boolean is compared with "true" and a string
    // carries its own quotes.
    EXPECT_EQ(p.eval("document.getElementById('rec-start').disabled"), "true");
    ASSERT_TRUE(p.click("rec-go-settings"));
    EXPECT_TRUE(p.wait_until(shown("set-key")));
}

TEST_F(PageCallTest, EditsRestoresAndDeletesASessionInTheArchive) {
    open();
    auto& p = page();
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-row-0")));
    EXPECT_TRUE(p.wait_until(has_text("arc-list", "Revisione del progetto Aurora")));

    // Search and the filter narrow the rows.
    ASSERT_TRUE(p.type("arc-search", "  LISTINO "));
    // The row count is needed beside the title, which is also present in the unfiltered list and
    // would match before the search had taken effect.
    ASSERT_TRUE(p.wait_until("document.querySelectorAll('#arc-list li').length === 1 && " +
                             has_text("arc-list", "Colloquio con il fornitore")));
    ASSERT_TRUE(p.type("arc-search", ""));
    ASSERT_TRUE(p.check("arc-no-recap", true));
    ASSERT_TRUE(p.wait_until("document.querySelectorAll('#arc-list li').length === 1 && " +
                             has_text("arc-list", "Senza titolo")));
    ASSERT_TRUE(p.check("arc-no-recap", false));
    // Waits for the full list, so that arc-row-0 is again its first session and not a row of the
    // filtered one.
    ASSERT_TRUE(p.wait_until("document.querySelectorAll('#arc-list li').length === 3"));

    ASSERT_TRUE(p.click("arc-row-0"));
    ASSERT_TRUE(p.wait_until(shown("arc-recap")));
    // An ASSERT inside a helper returns from the helper alone; this wrapper makes its failure end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(edit_recap("Aurora: revisione", "--- IN BREVE ---\nConsegna spostata al 27."));
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Aurora: revisione") + " && " + shown("arc-edited-note")));
    EXPECT_TRUE(p.wait_until(has_text("arc-recap", "Consegna spostata al 27.")));

    // An empty body is refused with the controller's text, and nothing changes.
    ASSERT_TRUE(p.click("arc-edit"));
    ASSERT_TRUE(p.wait_until(shown("arc-edit-body")));
    ASSERT_TRUE(p.type("arc-edit-body", "   "));
    ASSERT_TRUE(p.click("arc-edit-save"));
    EXPECT_TRUE(p.wait_until(has_text("arc-edit-result", "(recap vuoto)")));
    ASSERT_TRUE(p.click("arc-edit-cancel"));
    // The blank body differs from the saved recap, so cancelling counts as leaving unsaved changes
    // and has to be confirmed.
    confirm();

    ASSERT_TRUE(p.click("arc-restore"));
    confirm();
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Revisione del progetto Aurora")));
    // The original title is back, so the note about a manual edit must stay away for the full
    // second.
    EXPECT_FALSE(p.wait_until(shown("arc-edited-note"), std::chrono::seconds(1)));

    ASSERT_TRUE(p.click("arc-delete"));
    confirm();
    // Deleting returns from the detail to the list, where two of the three sessions remain.
    ASSERT_TRUE(p.wait_until(shown("arc-list-pane") + " && document.querySelectorAll('#arc-list li').length === 2"));
    EXPECT_FALSE(p.eval(has_text("arc-list", "Aurora")) == "true");

    const auto calls = p.calls();
    EXPECT_TRUE(made_call(calls, "sessions [\"  LISTINO \",false]"));
    // The arguments are JSON, so the line break typed in the body appears here as a backslash and
    // an n.
    EXPECT_TRUE(made_call(calls, "save_recap [\"20261215_101500\",\"Aurora: revisione\",\"--- IN BREVE ---\\nConsegna spostata al 27.\"]"));
    EXPECT_TRUE(made_call(calls, "restore_recap [\"20261215_101500\"]"));
    EXPECT_TRUE(made_call(calls, "delete_session [\"20261215_101500\"]"));
}

TEST_F(PageCallTest, FreesSpaceAfterConfirmationAndShowsTheResult) {
    open();
    auto& p = page();
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(has_text("arc-size", "MB")));
    ASSERT_TRUE(p.click("arc-free-space"));
    // The space before the 2 keeps a count such as 12 from matching.
    ASSERT_TRUE(p.wait_until("document.getElementById('confirm-dialog').open && " + has_text("confirm-text", " 2 sessioni")));
    confirm();
    // The freed size is shown with a decimal comma, as the page's Italian text requires.
    EXPECT_TRUE(p.wait_until(has_text("arc-list-result", "58,2 MB")));
    // The session without a recap had nothing left and drops out of the list.
    EXPECT_TRUE(p.wait_until("document.querySelectorAll('#arc-list li').length === 2"));
}

TEST_F(PageCallTest, GeneratesTheRecapOfAnArchivedRecording) {
    open();
    auto& p = page();
    ASSERT_TRUE(p.click("nav-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-row-1")));
    ASSERT_TRUE(p.click("arc-row-1"));
    ASSERT_TRUE(p.wait_until(shown("arc-no-recap-note")));
    ASSERT_TRUE(p.click("arc-generate"));
    confirm();
    EXPECT_TRUE(p.wait_until(shown("busy-pill")));
    // The open detail follows the run to its recap.
    EXPECT_TRUE(p.wait_until(shown("arc-recap"), std::chrono::seconds(30)));
    // The second row stands for this session, so the call proves that the recap was requested for
    // the recording that was opened.
    EXPECT_TRUE(made_call(p.calls(), "generate_recap [\"20261214_163000\"]"));
}

}  // namespace
}  // namespace quillora::testing
