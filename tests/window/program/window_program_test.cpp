// The real program on a private X server with a test page: the bridge as the page sees it, the
// archive and settings operations behind it, an upload of the browser extension, the clipboard, the closing guard, geometry across starts, the page cache, the desktop's default
// applications, and pages and frames that are not ours.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "engine/audio/wav_file.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/ui_strings.h"
#include "tests/backend/media.h"
#include "tests/support/eventually.h"
#include "tests/window/program/program_window.h"
#include "tests/window/program/test_desktop_handler.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Reads the log again on each call, so that a polling test sees the lines added since.
std::string log_text() { return common::read_text_file(ProgramWindow::log_file().string()); }

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Looks only at the reports received so far, so it is called once the test has its last report. A
// failure is noted without ending the test, and the window is still closed.
void expect_no_script_errors(ProgramWindow& program) {
    for (const auto& r : program.reports()) EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
}

TEST(WindowProgram, BridgeIsThereBeforeThePageAndAnswersItsCalls) {
    ProgramWindow program;
    // The awaits inside the object literal run one after another, and the report is sent when the
    // last call has settled. settle() turns a rejected call into a value, so a call meant to fail
    // does not end the script.
    program.write_page(R"JS(
      const api = window.quillora;
      report("bridge", {
        atStart: bridgeAtStart,
        frozen: Object.isFrozen(api),
        names: Object.keys(api),
        lengths: Object.keys(api).map(function (n) { return api[n].length; }),
        hidden: [typeof api._ctl, typeof api._window],
        refusedLink: await settle(api.open_link("http://platform.openai.com/")),
        copy: await settle(api.copy_text("Caffè ☕ 🎉")),
        missingArgument: await settle(api.decide()),
        extraArgument: await settle(api.state(1)),
        badMonitor: await settle(api.start(null, true, "abc")),
        ack: await settle(api.ack()),
      });
    )JS");
    program.start();
    const Json r = program.wait_report("bridge");
    EXPECT_EQ(r["atStart"], "object");
    EXPECT_EQ(r["frozen"], true);
    // Arrays compare by position, so the order of the names is checked as well.
    EXPECT_EQ(r["names"], Json::parse(R"(["state","devices","start","pause","stop","decide","ack","retry_save","sessions",
      "session","generate_recap","save_recap","restore_recap","delete_session","free_space","archive_size",
      "open_media","open_folder","open_link","copy_text","save_recap_file","settings","save_settings",
      "save_api_key","test_api_key","test_cloud"])"));
    // Each number belongs to the name at the same place above: start, the third, takes 3. Optional
    // arguments are not counted: sessions has 0, though the archive test passes it up to two.
    EXPECT_EQ(r["lengths"], Json::parse("[0,0,3,0,0,1,0,0,0,1,1,3,1,1,0,0,2,1,1,1,1,0,1,1,0,1]"));
    EXPECT_EQ(r["hidden"], Json::parse(R"(["undefined","undefined"])"));
    // A refused link is an answer, not an error: the promise resolves with false.
    EXPECT_EQ(r["refusedLink"], Json::parse(R"({"ok":true,"value":false})"));
    EXPECT_EQ(r["copy"], Json::parse(R"({"ok":true,"value":true})"));
    // A wrong number or kind of arguments rejects the promise instead, with the message, name and
    // stack checked here.
    const Json failed = r["missingArgument"];
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"]["message"], "decide() takes 1 arguments but 0 were given");
    EXPECT_EQ(failed["error"]["name"], "quillora::app::BridgeArgumentError");
    EXPECT_TRUE(failed["error"]["stack"].is_string());
    EXPECT_EQ(r["extraArgument"]["error"]["message"], "state() takes 0 arguments but 1 were given");
    EXPECT_EQ(r["badMonitor"]["error"]["message"], "invalid monitor number: \"abc\"");
    EXPECT_TRUE(eventually(
        [] { return log_text().find("Error while calling the bridge method decide") != std::string::npos; }, 120s, 50ms));

    // The copy is on the CLIPBOARD selection, as another program reads it.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Waits for the owner of the selection to hand over the text, so the program must still be
    // running. The returned string belongs to the caller, hence g_free below; null means that no
    // text was available.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Caffè ☕ 🎉");
    g_free(text);

    expect_no_script_errors(program);
    EXPECT_EQ(program.close_and_wait(), 0);  // idle: the close goes through
}

// Calls in flight together, answers of several shapes and a failure whose text could end a script
// early: each call is settled once, with its own answer.
TEST(WindowProgram, ManyCallsAtOnceEachGetTheirOwnAnswer) {
    ProgramWindow program;
    // Each call is first made alone to learn its expected outcome, then 32 workers share one
    // counter up to 2000, which gives each of the four calls 500 turns: turn 6 is 6 % 4 = 2,
    // archive_size. Objects are compared by their sorted key names, not their values, so a state
    // that changes meanwhile does not count as a wrong answer. At most five wrong outcomes are
    // kept for the failure message.
    program.write_page(R"JS(
      const api = window.quillora;
      const awkward = "a\u2028b\u2029c</script>\"'\\ \ud83c\udf89";
      const calls = [
        function () { return api.state(); },
        function () { return api.settings(); },
        function () { return api.archive_size(); },
        function () { return api.start(null, false, awkward); },
      ];
      const outcome = async function (i) {
        try {
          const v = await calls[i]();
          return "ok " + (v !== null && typeof v === "object" ? Object.keys(v).sort().join() : JSON.stringify(v));
        } catch (e) { return "failed " + e.name + " " + e.message; }
      };
      const expected = [];
      for (let i = 0; i < calls.length; i++) expected.push(await outcome(i));
      let next = 0;
      const wrong = [];
      const worker = async function () {
        while (next < 2000) {
          const i = next++ % calls.length;
          const got = await outcome(i);
          if (got !== expected[i] && wrong.length < 5) wrong.push(got);
        }
      };
      const workers = [];
      for (let w = 0; w < 32; w++) workers.push(worker());
      await Promise.all(workers);
      report("calls", {expected: expected, wrong: wrong, awkward: "failed quillora::app::BridgeArgumentError invalid monitor number: " + JSON.stringify(awkward)});
    )JS");
    program.start();
    const Json r = program.wait_report("calls");
    EXPECT_EQ(r["wrong"], Json::array());
    // The page builds this text with JSON.stringify, so the message has to quote the argument in
    // the same way: quotes and backslash escaped, the two line separators and the emoji left as
    // they are.
    EXPECT_EQ(r["expected"][3], r["awkward"]);
    // The other three must succeed when called alone; otherwise calls that failed in the same way
    // each time would still leave "wrong" empty.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(r["expected"][i].get<std::string>().starts_with("ok ")) << r["expected"][i];
    expect_no_script_errors(program);
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(WindowProgram, GeometryIsKeptAcrossTwoStarts) {
    ProgramWindow program;
    program.write_page("report('ready');");
    program.start();
    program.wait_report("ready");
    // A drag and a resize in a burst, and the window closed as soon as it has its last place: the
    // settings hold that last place when the program has ended.
    const Window shown = program.window();
    // Counts down to the expected place: step 30 asks for 1600x1000 at 340,200 and step 0 for
    // 1000x700 at 40,50.
    for (int step = 30; step >= 0; --step)
        program.x().move_resize(shown, 40 + 10 * step, 50 + 5 * step, 1000 + 20 * step, 700 + 10 * step);
    // Declared outside the lambda so that the failure message can print the last geometry seen.
    X11WindowControl::Geometry placed{};
    // The close must not be sent before the window has reached its last place, or the settings
    // could rightly hold an earlier one. Hence the wait, and an assertion that ends the test.
    ASSERT_TRUE(eventually([&] {
        placed = program.x().geometry(shown);
        return placed.x == 40 && placed.y == 50 && placed.width == 1000 && placed.height == 700;
    }, 120s, 50ms)) << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height;
    // Returns once the program has ended, so the settings file is read after its last write.
    EXPECT_EQ(program.close_and_wait(), 0);
    std::ifstream in(foundation::SETTINGS_FILE);
    // Parsing without exceptions turns a missing or broken file into a value that is no object,
    // which the next assertion catches.
    const Json settings = Json::parse(in, nullptr, false);
    ASSERT_TRUE(settings.is_object());
    // A missing "window" entry becomes null and fails the comparison instead of throwing.
    // ordered_json also compares the order of the keys, so width and height come before x and y.
    EXPECT_EQ(settings.value("window", Json()), Json::parse(R"({"width":1000,"height":700,"x":40,"y":50})"));

    program.start();
    program.wait_report("ready");
    // The second start has a window of its own; the id from the first start is no longer valid.
    const Window window = program.window();
    X11WindowControl::Geometry g{};
    // Polled, because the page can report before the window has settled at its restored place.
    EXPECT_TRUE(eventually([&] {
        g = program.x().geometry(window);
        return g.x == 40 && g.y == 50 && g.width == 1000 && g.height == 700;
    }, 120s, 50ms)) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(WindowProgram, PageCacheIsEmptiedWhenAPageFileChanges) {
    ProgramWindow program;
    program.write_page("report('ready');");
    // A file of the test's own inside the cache: it survives a start that keeps the cache and
    // disappears with one that empties it.
    const fs::path marker = foundation::USER_DATA_DIR / "webview" / "cache" / "WebKitCache" / "marker";
    const std::string line = "WebView2 cache emptied for UI ";
    // One whole life of the program. Each run ends before the files are touched or the log is
    // counted.
    const auto run_once = [&] {
        program.start();
        program.wait_report("ready");
        EXPECT_EQ(program.close_and_wait(), 0);
    };
    // With no earlier start to compare with, the first one empties the cache and logs it once.
    run_once();
    EXPECT_EQ(count_of(log_text(), line), 1u) << log_text();
    fs::create_directories(marker.parent_path());
    std::ofstream(marker) << "x";

    // Nothing has changed since the first run, so the count stays at 1 and the marker is still
    // there.
    run_once();
    EXPECT_EQ(count_of(log_text(), line), 1u);
    EXPECT_TRUE(fs::exists(marker));

    // The present time of the file is the base for the new one, so the test stops here if it
    // cannot be read.
    struct stat info {};
    ASSERT_EQ(::stat((program.ui_dir() / "test.js").c_str(), &info), 0);
    // Moves only the file's times, by 100 seconds: 1000 would become 1100. The content stays the
    // same, so the modification time alone has to trigger the emptying.
    const utimbuf later{info.st_mtime + 100, info.st_mtime + 100};
    ASSERT_EQ(::utime((program.ui_dir() / "test.js").c_str(), &later), 0);
    run_once();
    const std::string log = log_text();
    // The log goes on across starts, so the second emptying adds to the first.
    EXPECT_EQ(count_of(log, line), 2u);
    // The logged line ends in the program version, a dash and the new modification time of
    // test.js, which is now later than that of index.html.
    EXPECT_NE(log.find(line + foundation::APP_VERSION + "-" + std::to_string(info.st_mtime + 100)), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(marker));
}

TEST(WindowProgram, OpenActionsReachTheDesktopsDefaultApplications) {
    // Declared before the program, so that its environment and files are in place before the start
    // and outlive the ProgramWindow, which is destroyed first.
    TestDesktopHandler desktop;
    ProgramWindow program;
    // The last link starts with the accepted host but goes on to another domain, so a check that
    // compared only the beginning of the address would let it through.
    program.write_page(R"JS(
      const api = window.quillora;
      report("open", {
        folder: await settle(api.open_folder("anything")),
        link: await settle(api.open_link("https://www.brenvale.com/help?x=1")),
        longerHost: await settle(api.open_link("https://www.brenvale.com.example.net/")),
      });
    )JS");
    program.start();
    const Json r = program.wait_report("open");
    // The name "anything" is no known folder, yet the call succeeds: what opens is the user data
    // folder, as checked below.
    EXPECT_EQ(r["folder"], Json::parse(R"({"ok":true,"value":true})"));
    EXPECT_EQ(r["link"], Json::parse(R"({"ok":true,"value":true})"));
    EXPECT_EQ(r["longerHost"], Json::parse(R"({"ok":true,"value":false})"));
    // One line for the folder and one for the accepted link; the refused link leaves none. Polled,
    // because the handler script runs on its own and may write after the page has its answers.
    EXPECT_TRUE(eventually([&] { return desktop.lines().size() == 2; }, 120s, 50ms))
        << ::testing::PrintToString(desktop.lines());
    const auto lines = desktop.lines();
    // The two handler scripts may finish in either order, so the lines are compared as a set.
    const std::set<std::string> got(lines.begin(), lines.end());
    EXPECT_TRUE(got.count("https://www.brenvale.com/help?x=1"));
    EXPECT_TRUE(got.count("file://" + foundation::USER_DATA_DIR.string()) || got.count(foundation::USER_DATA_DIR.string()))
        << ::testing::PrintToString(got);
    EXPECT_EQ(program.close_and_wait(), 0);
}

// What a list of archive rows names, in order.
Json listed_ts(const Json& rows) {
    // Starts as an array, not null, so that an empty list gives [] and can be compared as such. A
    // row without "ts" throws.
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(row.at("ts"));
    return out;
}

std::uintmax_t size_of(const fs::path& path) { return fs::file_size(path); }

TEST(WindowProgram, ArchiveAndSettingsOperationsAnswerThePage) {
    // Two sessions: the first has a recording, a recap and a transcript, the second, a day later,
    // only a recording.
    const std::string ts = "20250102_093000", bare = "20250103_100000";
    const fs::path wav = foundation::RECORDINGS_DIR / ("call_" + ts + ".wav");
    const fs::path bare_wav = foundation::RECORDINGS_DIR / ("call_" + bare + ".wav");
    const fs::path recap = foundation::RECAPS_DIR / ("recap_" + ts + ".txt");
    const fs::path transcript = foundation::TRANSCRIPTS_DIR / ("transcript_" + ts + ".txt");
    // The lists, the total size and the freed bytes are compared exactly, so a file left here by
    // another test would spoil them.
    for (const auto* dir : {&foundation::RECORDINGS_DIR, &foundation::RECAPS_DIR, &foundation::TRANSCRIPTS_DIR}) {
        fs::remove_all(*dir);
        fs::create_directories(*dir);
    }
    audio::save_wav(audio::AudioTrack(16000, 0.25f), wav);
    audio::save_wav(audio::AudioTrack(8000, 0.25f), bare_wav);
    std::ofstream(recap, std::ios::binary) << "--- TITOLO ---\nBudget\n\n--- IN BREVE ---\nApprovato.\n";
    // The searched word stands only in this transcript, not in the recap, and in lower case.
    // Finding it as "PREVENTIVO" shows that the search reads transcripts and ignores case.
    std::ofstream(transcript, std::ios::binary) << "si parla del preventivo\n";
    // Measured before the program starts, because the page's calls later rewrite the recap and
    // delete files.
    const std::uintmax_t archive_bytes = size_of(wav) + size_of(bare_wav) + size_of(recap) + size_of(transcript);
    const std::uintmax_t bare_bytes = size_of(bare_wav);

    TestDesktopHandler desktop;
    ProgramWindow program;
    // Has to exist before the start: the settings must name this folder and
    // open_folder("extension") must open it.
    fs::create_directories(program.program_dir() / "chrome-extension");
    // The calls run strictly in this order and each sees what the earlier ones left. The size is
    // asked before the recap is changed, the recording is opened before its session is deleted,
    // and free_space comes after the deletion, so only the second session's recording remains for
    // it.
    program.write_page(R"JS(
      const api = window.quillora;
      const ts = "20250102_093000", bare = "20250103_100000";
      report("archive", {
        all: await settle(api.sessions()),
        found: await settle(api.sessions("PREVENTIVO")),
        withoutRecap: await settle(api.sessions("", 1)),
        badQuery: await settle(api.sessions(5)),
        detail: await settle(api.session(ts)),
        unknown: await settle(api.session("20990101_000000")),
        unsafe: await settle(api.session("../recaps")),
        size: await settle(api.archive_size()),
        emptyBody: await settle(api.save_recap(ts, "T", null)),
        saved: await settle(api.save_recap(ts, "Nuovo titolo", "Testo nuovo")),
        afterSave: await settle(api.session(ts)),
        restored: await settle(api.restore_recap(ts)),
        noRecap: await settle(api.restore_recap(bare)),
        recapOfUnknown: await settle(api.generate_recap("20990101_000000")),
        video: await settle(api.open_media(ts, "video")),
        media: await settle(api.open_media(ts, "wav")),
        extension: await settle(api.open_folder("extension")),
        settings: await settle(api.settings()),
        saveNull: await settle(api.save_settings(null)),
        saveText: await settle(api.save_settings("italiano")),
        saveModel: await settle(api.save_settings({model: "gpt-4o-mini"})),
        badKey: await settle(api.save_api_key("nope")),
        keyNotText: await settle(api.save_api_key(5)),
        storedKey: await settle(api.test_api_key()),
        cloudUrlNotText: await settle(api.test_cloud({url: 5})),
        deleted: await settle(api.delete_session(ts)),
        afterDelete: await settle(api.sessions()),
        freed: await settle(api.free_space()),
        afterFree: await settle(api.sessions()),
      });
    )JS");
    program.start();
    const Json r = program.wait_report("archive");
    // There are two levels of "ok": the outer one, from settle(), says that the promise resolved,
    // and the inner one, where there is one, is the operation's own answer. This helper checks the
    // outer one and returns what the operation answered.
    const auto value = [&](const char* key) {
        EXPECT_EQ(r[key]["ok"], true) << key << ": " << r[key].dump();
        return r[key]["value"];
    };
    // An operation that declines resolves with this object. The text is looked up by its key, so
    // the test does not depend on the wording.
    const auto refusal = [](const char* key) { return Json{{"ok", false}, {"error", foundation::S(key)}}; };
    // For a call whose promise was rejected: returns the error's message.
    const auto failure = [&](const char* key) {
        EXPECT_EQ(r[key]["ok"], false) << key << ": " << r[key].dump();
        return r[key]["error"]["message"];
    };

    // Newest first: the session of 3 January comes before that of 2 January.
    EXPECT_EQ(listed_ts(value("all")), Json({bare, ts}));
    EXPECT_EQ(listed_ts(value("found")), Json({ts}));
    // An empty search text filters nothing; the second argument, 1, leaves only the sessions that
    // have no recap.
    EXPECT_EQ(listed_ts(value("withoutRecap")), Json({bare}));
    // A search text of the wrong type rejects the call, and the message ends with the value as
    // JSON.
    EXPECT_EQ(failure("badQuery"), "search text must be a text: 5");
    EXPECT_EQ(value("detail")["title"], "Budget");
    EXPECT_TRUE(value("unknown").is_null());
    // An id with a path in it gets null, the same answer as an id that no session has.
    EXPECT_TRUE(value("unsafe").is_null());
    EXPECT_EQ(value("size"), archive_bytes);
    EXPECT_EQ(value("emptyBody"), refusal("err_recap_empty"));
    EXPECT_EQ(value("saved"), Json({{"ok", true}}));
    EXPECT_EQ(value("afterSave")["title"], "Nuovo titolo");
    EXPECT_EQ(value("restored"), Json({{"ok", true}}));
    EXPECT_EQ(value("noRecap"), refusal("no_recap_to_save"));
    EXPECT_EQ(value("recapOfUnknown"), refusal("err_wav_read"));
    // This session has no video, so the answer is false and nothing is opened; the count of opened
    // items below relies on it.
    EXPECT_EQ(value("video"), false);
    EXPECT_EQ(value("media"), true);
    EXPECT_EQ(value("extension"), true);
    EXPECT_EQ(value("settings")["extension_dir"], (program.program_dir() / "chrome-extension").string());
    // Null is accepted as settings, while a plain text in the next check rejects the call.
    EXPECT_EQ(value("saveNull"), Json({{"ok", true}}));
    EXPECT_TRUE(failure("saveText").is_string());
    EXPECT_EQ(value("saveModel"), Json({{"ok", true}}));
    EXPECT_EQ(value("badKey"), refusal("wizard_err_invalid"));
    EXPECT_EQ(failure("keyNotText"), "key must be a text: 5");
    // Asked after both attempts to save a key, so it also shows that neither of them was stored.
    EXPECT_EQ(value("storedKey"), refusal("err_no_key"));
    // Unlike the key that is no text, a wrong type inside the cloud settings is reported in the
    // answer, without rejecting the promise.
    EXPECT_EQ(value("cloudUrlNotText"), Json({{"ok", false}, {"error", "url must be a text"}}));
    EXPECT_EQ(value("deleted"), Json({{"ok", true}}));
    EXPECT_EQ(listed_ts(value("afterDelete")), Json({bare}));
    EXPECT_FALSE(fs::exists(recap));
    // One file, as large as the second session's recording: the first session's WAV had already
    // gone with its deletion.
    EXPECT_EQ(value("freed"), Json({{"ok", true}, {"files", 1}, {"bytes", bare_bytes}}));
    EXPECT_EQ(value("afterFree"), Json::array());  // a session of a WAV alone is gone with it

    // The recording and the extension's folder reached the desktop's default application.
    EXPECT_TRUE(eventually([&] { return desktop.lines().size() == 2; }, 120s, 50ms))
        << ::testing::PrintToString(desktop.lines());
    // The recording has been deleted by now, but the script only notes the address it was given,
    // so its line is still there.
    const auto lines = desktop.lines();
    const std::set<std::string> got(lines.begin(), lines.end());
    EXPECT_TRUE(got.count("file://" + wav.string()) || got.count(wav.string())) << ::testing::PrintToString(got);
    const fs::path extension = program.program_dir() / "chrome-extension";
    EXPECT_TRUE(got.count("file://" + extension.string()) || got.count(extension.string()))
        << ::testing::PrintToString(got);
    expect_no_script_errors(program);
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(WindowProgram, ExtensionUploadEntersTheWindowsEndOfCallFlow) {
    ProgramWindow program;
    // The page and the test take turns: the page reports "ready", the test uploads, the page sees
    // the choice and decides to keep the recording, then waits for a notice. Each state is polled
    // every 100 ms.
    program.write_page(R"JS(
      const api = window.quillora;
      const stateWhere = async function (wanted) {
        for (;;) {
          const s = await api.state();
          if (wanted(s)) return s;
          await new Promise(function (done) { setTimeout(done, 100); });
        }
      };
      report("ready");
      report("choice", await stateWhere(function (s) { return s.phase === "choice"; }));
      report("kept", await settle(api.decide("keep")));
      report("notice", await stateWhere(function (s) { return s.notice !== ""; }));
    )JS");
    program.start();
    program.wait_report("ready");

    // The service answers before the controller is attached: wait until the window's controller takes uploads.
    httplib::Client client("127.0.0.1", 5000);
    // The answer to the upload already carries the session's state, so the request can stay open
    // while the recording is processed.
    client.set_read_timeout(120, 0);
    // A 200 alone is not enough: the body's "app" must be true as well. While nothing listens on
    // the port the result is empty, which counts as not ready yet.
    EXPECT_TRUE(eventually([&] {
        const auto health = client.Get("/health");
        return health && health->status == 200 && Json::parse(health->body, nullptr, false).value("app", false);
    }, 120s, 50ms));
    TempDir media;
    const auto upload = client.Post(
        "/upload", httplib::MultipartFormDataItems{{"file", opus_webm(media / "call.webm"), "call.webm", "audio/webm"}});
    ASSERT_TRUE(upload);
    ASSERT_EQ(upload->status, 200) << upload->body;
    const Json stored = Json::parse(upload->body);
    EXPECT_EQ(stored["state"], "awaiting_choice");

    const Json choice = program.wait_report("choice");
    EXPECT_EQ(choice["session"]["source"], "extension");
    // The same timestamp ties the session on the page to this upload, so the choice is not about
    // some other recording.
    EXPECT_EQ(choice["session"]["ts"], stored["ts"]);
    EXPECT_EQ(program.wait_report("kept"), Json::parse(R"({"ok":true,"value":{"ok":true}})"));
    const Json after = program.wait_report("notice");
    EXPECT_EQ(after["phase"], "idle");
    EXPECT_EQ(after["notice"], "kept");
    // The service must tell the same outcome as the page, under the timestamp it gave out for the
    // upload.
    const auto status = client.Get("/status/" + stored["ts"].get<std::string>());
    ASSERT_TRUE(status);
    EXPECT_EQ(Json::parse(status->body)["state"], "kept");
    // The upload was WebM, but what is kept in the recordings folder is a WAV.
    EXPECT_TRUE(fs::exists(foundation::RECORDINGS_DIR / ("call_" + stored["ts"].get<std::string>() + ".wav")));
    expect_no_script_errors(program);
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(WindowProgram, ForeignPagesAndFramesCannotReachTheBridge) {
    ProgramWindow program;
    // The script runs from the head, so it waits for the body before adding frames. The listener
    // for policy violations comes before the frames, or the first refusal could be missed. Leaving
    // the page comes last, because a navigation that went through would end the script.
    program.write_page(R"JS(
      await new Promise(function (done) { document.addEventListener("DOMContentLoaded", done); });
      document.addEventListener("securitypolicyviolation", function (e) {
        report("policy-refused", {uri: e.blockedURI, directive: e.effectiveDirective});
      });
      // A frame's own script: the page's policy, which the frame inherits, keeps it from running, so
      // it never gets as far as the bridge.
      const sandboxed = document.createElement("iframe");
      sandboxed.setAttribute("sandbox", "allow-scripts");
      sandboxed.srcdoc = "<script>console.log('" + REPORT_MARKER + "' + JSON.stringify({name: 'sandboxed', value: " +
        "typeof (window.webkit && window.webkit.messageHandlers)}));</scr" + "ipt>";
      document.body.appendChild(sandboxed);
      const foreign = document.createElement("iframe");
      foreign.src = "http://127.0.0.1:" + REPORT_PORT + "/foreign-frame.html";
      document.body.appendChild(foreign);
      window.open("http://127.0.0.1:" + REPORT_PORT + "/foreign-window.html");
      location.href = "http://127.0.0.1:" + REPORT_PORT + "/foreign-page.html";
    )JS");
    program.start();
    // The foreign frame is stopped by the page's policy before any request (the page is told only
    // the blocked origin).
    EXPECT_EQ(program.wait_report("policy-refused"),
              Json::parse(R"({"uri":")" + program.report_origin() + R"(","directive":"frame-src"})"));
    // The window that the page asked for is stopped before any request (no user gesture); the page
    // is refused by the window.
    EXPECT_TRUE(eventually([&] {
        // The log names the whole address, which sets this refusal apart from those of the frame
        // and the new window.
        return log_text().find("Navigation refused: " + program.report_origin() + "/foreign-page.html") !=
               std::string::npos;
    }, 120s, 50ms));
    // Waited for before looking for a "sandboxed" report below: only once the frame's script has
    // been refused does the absence of its report mean anything.
    EXPECT_TRUE(program.wait_output("Refused to execute a script")) << "the frame's script was not refused";
    // The frame, the window and the page all point at the test's own port, so a request that got
    // through would be listed here.
    EXPECT_TRUE(program.other_requests().empty()) << ::testing::PrintToString(program.other_requests());
    EXPECT_TRUE(program.x().window_shown("Quillora"));
    // Had the frame's script run, its console message would carry the marker and show up among the
    // reports under this name.
    for (const auto& r : program.reports()) EXPECT_NE(r.value("name", ""), "sandboxed") << r.dump();
    expect_no_script_errors(program);
    // The refused navigation left the program in order: the window still closes normally, with
    // exit code 0.
    EXPECT_EQ(program.close_and_wait(), 0);
}

}  // namespace
}  // namespace quillora::testing
