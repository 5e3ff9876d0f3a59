// The page around the real session controller, driven through its own controls: a whole call with
// the sound of a private PulseAudio to its recap from the fake OpenAI service, the session in the
// archive (edited, restored, made again over an edit, deleted), the close refused while busy, and
// settings and language kept across a fresh start.
#include <filesystem>

#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/recap/openai_key.h"
#include "tests/cloud/rclone_webdav.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/page/page_fixture.h"
#include "tests/support/call_sounds.h"
#include "tests/support/log_watch.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* RECAP =
    "--- TITOLO ---\nRiunione di prova\n\n--- IN BREVE ---\nTutto procede.\n\n"
    "--- EMAIL DI FOLLOW-UP ---\nCiao a tutti, grazie per la call.\n";

// The files of the archive whose names hold ts (all of them for "").
std::vector<std::string> files_of(const std::string& ts) {
    std::vector<std::string> names;
    for (const fs::path& dir : {foundation::RECORDINGS_DIR, foundation::RECAPS_DIR, foundation::RECAPS_DIR / "originals",
                                foundation::TRANSCRIPTS_DIR}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file() && e.path().filename().string().find(ts) != std::string::npos)
                names.push_back(e.path().filename().string());
    }
    return names;
}

// The ts of the only recap in the archive; empty when there is none or more than one.
std::string only_recap_ts() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(foundation::RECAPS_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.rfind("recap_", 0) == 0 && e.path().extension() == ".txt")
            found.push_back(name.substr(6, name.size() - 10));
    }
    return found.size() == 1 ? found.front() : "";
}

std::string recap_file(const std::string& ts) {
    return common::read_text_file((foundation::RECAPS_DIR / ("recap_" + ts + ".txt")).string());
}

class PageProgramTest : public PageTest {
protected:
    PageProgramTest() : base_url_("OPENAI_BASE_URL", openai_.base_url().c_str()) {
        // Slow enough for the page's polls to see each step, quick enough for a short test.
        openai_.on_transcription([](const fakes::ReceivedUpload& upload) {
            fakes::FakeAnswer answer = fakes::default_transcription_answer(upload);
            answer.delay = 1500ms;
            return answer;
        });
        openai_.on_chat([](const nlohmann::json&) {
            fakes::FakeAnswer answer = fakes::FakeAnswer::chat(RECAP);
            answer.delay = 1000ms;
            return answer;
        });
    }

    // The program with the key of the fake service stored as the user would have saved it (the
    // environment's key never reaches a child).
    void open_with_key() {
        ASSERT_TRUE(recap::save_openai_api_key(openai_.api_key()).first);
        open({.real_controller = true});
    }

    static std::string meter_moved(const std::string& kind) {
        return "Number(document.getElementById('rec-meter-" + kind + "').getAttribute('aria-valuenow')) > 0";
    }

    // Starts a call without video from the page, with the named microphone (none when empty). (The
    // screen's capture and merge are the controller's whole-call test's concern.)
    void start_call(const std::string& microphone) {
        auto& p = page();
        ASSERT_TRUE(p.wait_until(has_text("rec-loopback-device", "out.monitor") + " && !document.getElementById('rec-start').disabled"));
    EXPECT_TRUE(p.wait_until(has_text("rec-loopback", "Uscita audio predefinita")));
        if (!microphone.empty()) {
            const auto value = p.eval("[...document.querySelectorAll('#rec-mic option')].filter((o) => o.textContent === " +
                                      nlohmann::json(microphone).dump() + ").map((o) => o.value)[0]");
            ASSERT_TRUE(value && value->front() == '"') << "no microphone " << microphone << ": " << value.value_or("");
            ASSERT_TRUE(p.select("rec-mic", nlohmann::json::parse(*value).get<std::string>()));
        }
        ASSERT_TRUE(p.check("rec-video", false));
        ASSERT_TRUE(p.click("rec-start"));
        ASSERT_TRUE(p.wait_until(shown("rec-live") + " && " + shown("busy-pill")));
    }

    // At the choice, after the call ended.
    void stop_call() {
        auto& p = page();
        ASSERT_TRUE(p.click("rec-stop"));
        ASSERT_TRUE(p.wait_until(shown("rec-choice"), 60s));
    }

    // The program logged no failure of its own either.
    void TearDown() override {
        PageTest::TearDown();
        const std::string log = log_.text();
        for (const char* failure : {"[ERROR]", "[CRITICAL]", "Uncaught exception"})
            EXPECT_EQ(log.find(failure), std::string::npos) << failure;
        if (HasFailure()) std::printf("program log:\n%s", log.c_str());
    }

    LogWatch log_;
    CallSounds sounds_{2.0};
    fakes::FakeOpenAIServer openai_;
    ScopedEnv base_url_;
};

TEST_F(PageProgramTest, RecordsAWholeCallToItsRecapThenEditsRestoresAndDeletesItInTheArchive) {
    open_with_key();
    auto& p = page();
    start_call(CallSounds::MICROPHONE);

    // Both sides are heard while the call plays.
    {
        auto [call, voice] = sounds_.start_playing();
        EXPECT_TRUE(p.wait_until(meter_moved("call") + " && " + meter_moved("mic"), 10s));
        EXPECT_EQ(call.wait(), 0);
        EXPECT_EQ(voice.wait(), 0);
    }
    EXPECT_TRUE(p.wait_until("/\\d/.test(" + text_of("rec-cpu") + ")"));
    ASSERT_TRUE(p.click("rec-pause"));
    ASSERT_TRUE(p.wait_until(has_text("rec-status", "In pausa") + " && " + has_text("rec-pause", "Riprendi")));
    ASSERT_TRUE(p.click("rec-pause"));
    ASSERT_TRUE(p.wait_until(has_text("rec-status", "Registrazione") + " && " + has_text("rec-pause", "Pausa")));
    stop_call();

    EXPECT_TRUE(p.wait_until("/^0:0[1-9]$/.test(" + text_of("choice-duration") + ")")) << p.eval(text_of("choice-duration")).value_or("");
    EXPECT_TRUE(p.wait_until("/^\\d+(,\\d)? KB$/.test(" + text_of("choice-size") + ")")) << p.eval(text_of("choice-size")).value_or("");
    EXPECT_EQ(p.eval(text_of("choice-video")), "\"No\"");
    EXPECT_TRUE(p.wait_until(has_text("choice-cost", "0,0")));
    ASSERT_TRUE(p.click("choice-recap"));
    EXPECT_TRUE(p.wait_until(shown("rec-progress") + " && " + has_text("rec-step", "Trascrizione")));
    EXPECT_TRUE(p.wait_until(has_text("progress-live", "Scrittura del recap")));
    ASSERT_TRUE(p.wait_until(shown("result-recap"), 60s));
    EXPECT_FALSE(p.wait_until(shown("busy-pill"), 1s));

    // What the page shows is the recap the controller wrote.
    const std::string ts = only_recap_ts();
    ASSERT_FALSE(ts.empty());
    const std::string written = recap_file(ts);
    EXPECT_NE(written.find("Tutto procede."), std::string::npos) << written;
    // Read as a document: the title heads it, its sections are headings, no marker is left.
    EXPECT_TRUE(p.wait_until(has_text("result-recap", "Tutto procede.")));
    EXPECT_EQ(p.eval("document.querySelector('#result-recap h3').textContent"), "\"In breve\"");
    EXPECT_FALSE(p.eval(has_text("result-recap", "---")) == "true");
    EXPECT_TRUE(p.wait_until(has_text("rec-result-title", "Riunione di prova")));
    EXPECT_TRUE(p.wait_until(has_text("result-email", "grazie per la call")));
    ASSERT_EQ(openai_.uploads().size(), 1u);
    EXPECT_GT(openai_.uploads().front().duration(), 1.0);

    // The session in the archive: listed, opened, edited, restored, deleted.
    ASSERT_TRUE(p.click("rec-open-archive"));
    ASSERT_TRUE(p.wait_until(shown("arc-recap") + " && " + has_text("arc-detail-title", "Riunione di prova")));
    ASSERT_TRUE(p.click("arc-back"));
    ASSERT_TRUE(p.wait_until("document.querySelectorAll('#arc-list li').length === 1 && " +
                             has_text("arc-list", "Riunione di prova") + " && " + has_text("arc-list", "Tutto procede")));
    ASSERT_TRUE(p.click("arc-row-0"));
    ASSERT_TRUE(p.wait_until(shown("arc-recap") + " && " + has_text("arc-recap", "Tutto procede.")));

    ASSERT_NO_FATAL_FAILURE(edit_recap("Prova: revisione", "--- IN BREVE ---\nConsegna spostata al 27."));
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Prova: revisione") + " && " + shown("arc-edited-note")));
    EXPECT_TRUE(p.wait_until(has_text("arc-recap", "Consegna spostata al 27.")));
    EXPECT_NE(recap_file(ts).find("Consegna spostata al 27."), std::string::npos) << recap_file(ts);

    ASSERT_TRUE(p.click("arc-restore"));
    confirm();
    ASSERT_TRUE(p.wait_until(has_text("arc-detail-title", "Riunione di prova")));
    EXPECT_FALSE(p.wait_until(shown("arc-edited-note"), 1s));
    EXPECT_EQ(recap_file(ts), written);

    // Made again over a hand edit: the question says the edit goes, and the detail shows the new recap.
    ASSERT_NO_FATAL_FAILURE(edit_recap("Prova: seconda revisione", "--- IN BREVE ---\nCorretto di nuovo."));
    ASSERT_TRUE(p.wait_until(shown("arc-edited-note") + " && " + has_text("arc-generate", "Genera di nuovo")));
    ASSERT_TRUE(p.click("arc-generate"));
    ASSERT_TRUE(p.wait_until("document.getElementById('confirm-dialog').open && " +
                             has_text("confirm-text", "Le modifiche fatte a mano andranno perse")));
    ASSERT_TRUE(p.click("confirm-ok"));
    ASSERT_TRUE(p.wait_until(has_text("arc-run", "è pronto") + " && " + has_text("arc-detail-title", "Riunione di prova") +
                                 " && !" + shown("arc-edited-note"),
                             60s));
    EXPECT_EQ(recap_file(ts), written);
    EXPECT_FALSE(p.wait_until(shown("arc-restore"), 1s));

    ASSERT_TRUE(p.click("arc-delete"));
    confirm();
    ASSERT_TRUE(p.wait_until(shown("arc-list-pane") + " && " + shown("arc-empty") +
                             " && document.querySelectorAll('#arc-list li').length === 0"));
    EXPECT_EQ(files_of(ts), std::vector<std::string>{});
}

TEST_F(PageProgramTest, CloseIsRefusedWhileACallIsBusyAndGrantedOnceItIsDiscarded) {
    open_with_key();
    auto& p = page();
    start_call("");
    ASSERT_TRUE(p.click("nav-settings"));
    p.request_close();
    ASSERT_TRUE(p.wait_for_line("CLOSE REFUSED"));
    EXPECT_TRUE(p.wait_until(shown("banner") + " && " + has_text("banner-text", "Quillora resta aperto")));
    EXPECT_TRUE(p.wait_until(shown("rec-live")));

    ASSERT_TRUE(sounds_.play());
    stop_call();
    EXPECT_FALSE(files_of("").empty());
    ASSERT_TRUE(p.click("choice-discard"));
    confirm();
    EXPECT_TRUE(p.wait_until(has_text("toast", "Registrazione eliminata")));
    ASSERT_TRUE(p.wait_until(shown("rec-setup") + " && !" + shown("busy-pill")));
    EXPECT_EQ(files_of(""), std::vector<std::string>{});
    p.request_close();
    EXPECT_TRUE(p.wait_for_line("CLOSE GRANTED"));
}

TEST_F(PageProgramTest, SettingsAndLanguageAreSavedAndReadBackAfterAFreshStart) {
    RcloneWebdav dav;
    open({.real_controller = true});
    auto& p = page();
    ASSERT_TRUE(p.wait_until(shown("rec-no-key") + " && document.getElementById('rec-start').disabled"));
    ASSERT_TRUE(p.click("rec-go-settings"));
    ASSERT_TRUE(p.wait_until(shown("set-language") + " && " + shown("set-model")));

    // The language changes at once, the chosen model with it.
    ASSERT_TRUE(p.select("set-language", "en"));
    ASSERT_TRUE(p.select("set-model", "gpt-5.4"));
    ASSERT_TRUE(p.click("set-general-save"));
    ASSERT_TRUE(p.wait_until(has_text("nav-record", "Record") + " && " + has_text("nav-archive", "Archive")));
    EXPECT_TRUE(p.wait_until(has_text("set-key-title", "OpenAI API key")));
    EXPECT_EQ(p.eval("document.documentElement.lang"), "\"en\"");

    // The key is tried on the service and kept.
    ASSERT_TRUE(p.type("set-key", "sk-wrong-0000"));
    ASSERT_TRUE(p.click("set-key-test"));
    // The page's own words, then the service's as detail.
    EXPECT_TRUE(p.wait_until(has_text("set-key-result", "The key does not work: the OpenAI service refuses it.") +
                             " && /401/.test(document.querySelector('#set-key-result .detail').textContent)"));
    ASSERT_TRUE(p.type("set-key", " " + openai_.api_key() + " "));
    ASSERT_TRUE(p.click("set-key-test"));
    EXPECT_TRUE(p.wait_until(has_text("set-key-result", "The key works.")));
    ASSERT_TRUE(p.click("set-key-save"));
    const std::string hint = openai_.api_key().substr(openai_.api_key().size() - 4);
    ASSERT_TRUE(p.wait_until(has_text("set-key-status", hint)));

    // The WebDAV copy, tried on a real server and kept.
    ASSERT_NO_FATAL_FAILURE(fill_cloud(dav.url(), "u", "p", "Calls"));
    ASSERT_TRUE(p.click("set-cloud-test"));
    EXPECT_TRUE(p.wait_until(has_text("set-cloud-result", "Connection successful.")));
    ASSERT_TRUE(p.click("set-cloud-save"));
    ASSERT_TRUE(p.wait_until(has_text("set-cloud-result", "Cloud settings saved.")));

    p.request_close();
    ASSERT_TRUE(p.wait_for_line("CLOSE GRANTED"));

    // A fresh start on the same home reads it all back.
    open({.real_controller = true});
    auto& again = page();
    ASSERT_TRUE(again.wait_until(has_text("nav-record", "Record") + " && " + has_text("rec-start", "Start recording")));
    EXPECT_TRUE(again.wait_until("!" + shown("rec-no-key") + " && !document.getElementById('rec-start').disabled"));
    ASSERT_TRUE(again.click("nav-settings"));
    ASSERT_TRUE(again.wait_until(shown("set-cloud-pass-note")));
    EXPECT_EQ(again.eval("document.getElementById('set-language').value"), "\"en\"");
    EXPECT_EQ(again.eval("document.getElementById('set-model').value"), "\"gpt-5.4\"");
    EXPECT_TRUE(again.wait_until(has_text("set-key-status", hint)));
    EXPECT_EQ(again.eval("document.getElementById('set-cloud-enabled').checked"), "true");
    EXPECT_EQ(again.eval("document.getElementById('set-cloud-url').value"), nlohmann::json(dav.url()).dump());
    EXPECT_EQ(again.eval("document.getElementById('set-cloud-user').value"), "\"u\"");
    EXPECT_EQ(again.eval("document.getElementById('set-cloud-dir').value"), "\"Calls\"");
    EXPECT_EQ(again.eval("document.getElementById('set-cloud-pass').value"), "\"\"");

    // Back to Italian, at once, without a save of anything else.
    ASSERT_TRUE(again.select("set-language", "it"));
    ASSERT_TRUE(again.click("set-general-save"));
    EXPECT_TRUE(again.wait_until(has_text("nav-record", "Registra") + " && " + has_text("set-key-title", "Chiave API")));
    EXPECT_EQ(again.eval("document.getElementById('set-model').value"), "\"gpt-5.4\"");
}

// A WebDAV address that is no http(s) address is neither saved nor switched on; a failed test says
// what to check, the real server's or the transport's words after it.
TEST_F(PageProgramTest, AWebdavAddressThatCannotWorkIsNotSavedAndAFailedTestSaysWhatToCheck) {
    RcloneWebdav dav;
    open({.real_controller = true});
    auto& p = page();
    ASSERT_TRUE(p.click("nav-settings"));
    ASSERT_TRUE(p.wait_until(shown("set-cloud-url") + " && !document.getElementById('view-settings').hasAttribute('aria-busy')"));
    ASSERT_NO_FATAL_FAILURE(fill_cloud("htp//nas.local/dav", "u", "p", "Calls"));
    ASSERT_TRUE(p.click("set-cloud-save"));
    EXPECT_TRUE(p.wait_until(has_text("set-cloud-result", "Impostazioni cloud non salvate. L'indirizzo WebDAV deve essere completo")));
    const auto stored = [] {
        std::error_code ec;
        if (!fs::exists(foundation::SETTINGS_FILE, ec)) return nlohmann::json::object();
        return nlohmann::json::parse(common::read_text_file(foundation::SETTINGS_FILE.string()));
    };
    EXPECT_NE(stored().value("webdav_enabled", false), true);
    EXPECT_EQ(stored().value("webdav_url", ""), "");

    struct Case {
        std::string url, password;
        const char* says;
        const char* detail;  // a fragment of the other party's words
    };
    const Case cases[] = {
        {dav.url(), "wrong", "il server ha rifiutato l'accesso. Controlla l'utente e la password.", "HTTP 401"},
        {"http://127.0.0.1:9/dav", "p", "a questo indirizzo non risponde nessun server. Controlla l'indirizzo WebDAV.", "127.0.0.1"},
        {dav.url(), "p", "Connessione riuscita.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.password);
        ASSERT_TRUE(p.type("set-cloud-url", c.url));
        ASSERT_TRUE(p.type("set-cloud-pass", c.password));
        ASSERT_TRUE(p.click("set-cloud-test"));
        EXPECT_TRUE(p.wait_until(has_text("set-cloud-result", c.says), 60s)) << p.eval(text_of("set-cloud-result")).value_or("");
        EXPECT_TRUE(p.wait_until("String((document.querySelector('#set-cloud-result .detail') || {}).textContent || '').includes(" +
                                 nlohmann::json(c.detail).dump() + ")"));
    }
    ASSERT_TRUE(p.click("set-cloud-save"));
    ASSERT_TRUE(p.wait_until(has_text("set-cloud-result", "Impostazioni cloud salvate.")));
    EXPECT_EQ(stored().value("webdav_url", ""), dav.url());
    EXPECT_EQ(stored().value("webdav_enabled", false), true);
}

}  // namespace
}  // namespace quillora::testing
