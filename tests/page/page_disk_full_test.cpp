// A full disk as the Record screen tells it: a lasting notice while the call cannot be kept safe on
// disk, a call held unsaved that is saved or discarded but never just closed, and a screen video
// that stopped before the call.
#include <algorithm>

#include "tests/page/page_fixture.h"

namespace quillora::testing {
namespace {

using namespace std::chrono_literals;

class PageDiskFullTest : public PageTest {};

TEST_F(PageDiskFullTest, TheRecordScreenSaysWhileTheCallIsNotKeptSafeOnDiskAndWhenItIsAgain) {
    open({.scene = "disk-full"});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("rec-live") + " && " + shown("rec-not-safe")));
    EXPECT_TRUE(p.wait_until(has_text("rec-not-safe", "andrebbe persa se Quillora si chiudesse")));
    EXPECT_FALSE(p.wait_until("!" + shown("rec-not-safe"), 3s)) << "the notice lasts while the disk is full";
    p.command("!scene recording");
    EXPECT_TRUE(p.wait_until("!" + shown("rec-not-safe") + " && " + has_text("toast", "di nuovo spazio")));
}

TEST_F(PageDiskFullTest, ACallHeldUnsavedIsRetriedOrDiscardedButNeverJustClosed) {
    open({.scene = "held"});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("rec-error") + " && " + has_text("rec-error-text", "Disco pieno")));
    EXPECT_TRUE(p.wait_until(shown("rec-error-retry") + " && " + shown("rec-error-discard") + " && !" +
                             shown("rec-error-dismiss")));
    EXPECT_TRUE(p.wait_until(shown("busy-pill") + " && " + has_text("busy-text", "Registrazione non salvata")));

    p.request_close();
    ASSERT_TRUE(p.wait_for_line("CLOSE REFUSED"));
    EXPECT_TRUE(p.wait_until(shown("banner") + " && " + has_text("banner-text", "finché la registrazione non è salvata")));
    ASSERT_TRUE(p.click("banner-close"));

    // A try that finds the disk still full says so beside the button, and the call stays offered.
    ASSERT_TRUE(p.click("rec-error-retry"));
    EXPECT_TRUE(p.wait_until(has_text("rec-error-result", "Ancora nessuno spazio")));
    EXPECT_TRUE(p.wait_until(shown("rec-error-retry")));

    ASSERT_TRUE(p.click("rec-error-discard"));
    ASSERT_TRUE(p.wait_until("document.getElementById('confirm-dialog').open && " +
                             has_text("confirm-text", "andrà persa per sempre")));
    ASSERT_TRUE(p.click("confirm-ok"));
    EXPECT_TRUE(p.wait_until(shown("rec-setup") + " && " + has_text("toast", "eliminata")));
    const auto calls = p.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "decide [\"discard\"]"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "ack []"), calls.end());
}

TEST_F(PageDiskFullTest, TheChoiceSaysHowMuchOfTheCallAVideoThatStoppedEarlyCovers) {
    open({.scene = "partial-video-choice"});
    auto& p = page();
    EXPECT_TRUE(p.wait_until(has_text("choice-video", "Sì, ma solo i primi 20:00 di 32:15")))
        << p.eval(text_of("choice-video")).value_or("");
}

}  // namespace
}  // namespace quillora::testing
