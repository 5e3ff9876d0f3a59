// Recap runs: from the archive, from the browser extension through the real HTTP service, and after
// a call, with the fake OpenAI service and a real WebDAV server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "backend/extension_bridge.h"
#include "controller/controller.h"
#include "controller/extension_hooks.h"
#include "engine/audio/wav_file.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/recap/archive.h"
#include "engine/recap/openai_client.h"
#include "tests/backend/media.h"
#include "tests/backend/running_service.h"
#include "tests/support/browser_recordings.h"
#include "tests/cloud/rclone_webdav.h"
#include "tests/controller/fake_session_services.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::controller {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::ScopedEnv;

// The refusal in the default language, compared whole. The page gets it from generate_recap, and
// the extension gets it as the error of a 409 answer.
const std::string BUSY_TEXT = "Quillora sta già registrando o elaborando una call: riprova tra poco.";

// Waits on observable state; fails the test after a minute.
template <class Predicate>
bool eventually(Predicate done) {
    // The steady clock keeps the limit right when the system time is changed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The predicate is tried before the clock is read, so a condition that already holds returns
    // at once, without a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Worker threads that are joined before the controller they use goes away.
class JoinedThreads {
public:
    // A std::thread destroyed while still joinable ends the program, so the destructor joins
    // whatever is left.
    ~JoinedThreads() { join_all(); }
    void join_all() {
        std::lock_guard lock(mutex_);
        for (auto& t : threads_) t.join();
        // Clearing the list allows a second call: TearDown may join first and the destructor then
        // finds nothing to do.
        threads_.clear();
    }
    void start(std::function<void()> body) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(body));
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// The order of the members matters. The fake server must run before its address goes into the
// environment, the services must be prepared before the controller copies or uses them, and the
// threads must be joined before the controller is destroyed. Derived fixtures add to the set
// through forward_status.
class RecapRun : public ::testing::Test {
protected:
    fakes::FakeOpenAIServer openai;
    ScopedEnv base{"OPENAI_BASE_URL", openai.base_url().c_str()};
    ScopedEnv key{"OPENAI_API_KEY", openai.api_key().c_str()};
    testing::FakeWorld world;
    // Where the pushed states also go (the extension service's store, when a test has one).
    std::function<void(const std::string&, const std::string&, const std::optional<std::string>&,
                       const std::optional<std::string>&)>
        forward_status;
    // The prepared start_thread refers to threads, which is built after this member, so it may run
    // only once the fixture is complete.
    SessionServices services = prepared(world.services());
    Controller c{services};
    JoinedThreads threads;  // declared after the controller: joined before it goes

    // Takes the fake services and replaces three of them: the client is the real one, led to the
    // fake server by the environment; pushes can be forwarded; and workers run on threads that the
    // fixture joins.
    SessionServices prepared(SessionServices s) {
        s.make_client = [] { return recap::openai_client(); };
        // recorded takes a copy of the world's own push_status before the assignment replaces it.
        // Calling s.push_status from inside the lambda would not reach the original.
        s.push_status = [this, recorded = s.push_status](const std::string& ts, const std::string& state,
                                                         const std::optional<std::string>& recap,
                                                         const std::optional<std::string>& error) {
            recorded(ts, state, recap, error);
            // Recorded first and forwarded second, so pushes() already holds a state by the time
            // the extension's store can show it. The function is looked up at each call, which
            // lets a test set it after the controller exists.
            if (forward_status) forward_status(ts, state, recap, error);
        };
        s.start_thread = [this](std::string, std::function<void()> body) {
            // This lambda replaces the world's start_thread, so it has to honour threads_fail
            // itself.
            if (world.threads_fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.start(std::move(body));
        };
        return s;
    }
    void SetUp() override {
        // The folders are globals shared by the tests in this program, so what an earlier test
        // left is removed first.
        for (const fs::path* dir : {&foundation::RECORDINGS_DIR, &foundation::RECAPS_DIR, &foundation::TRANSCRIPTS_DIR})
            fs::remove_all(*dir);
    }
    static fs::path archived_wav(const std::string& ts, std::size_t samples = 32000) {
        fs::create_directories(foundation::RECORDINGS_DIR);
        const fs::path wav = foundation::RECORDINGS_DIR / ("call_" + ts + ".wav");
        audio::save_wav(audio::AudioTrack(samples, 0.2f), wav);
        return wav;
    }
    std::string phase() { return c.snapshot()["phase"]; }
    // IDLE does not count as settled. A run must therefore have been accepted, which moves the
    // phase to "working", before a test waits on this; otherwise a "done" from an earlier run
    // would end the wait.
    bool settled() {
        const std::string p = phase();
        return p == "done" || p == "error";
    }
    std::vector<std::string> pushes() {
        // Workers add to the list while the test reads it, so a copy is taken under the world's
        // mutex.
        std::lock_guard lock(world.mutex);
        return world.pushes;
    }
    void set_phase(Phase p) {
        std::lock_guard lock(c._lock);
        c.set_phase_locked(p);
    }
};

// Checks the two ways in, from the page and from the extension. A refusal must leave the phase and
// the session alone, push nothing and send no request.
TEST_F(RecapRun, GenerateRecapRefusals) {
    // The recording exists, so in the loop below only the phase can be the reason for a refusal.
    archived_wav("20240315_143005");
    for (Phase p : {RECORDING, PAUSED, SAVING, CHOICE, WORKING}) {
        SCOPED_TRACE(std::string(phase_word(p)));
        set_phase(p);
        EXPECT_EQ(c.generate_recap("20240315_143005"), op_error(BUSY_TEXT));
        EXPECT_EQ(c.on_extension_generate_recap("20240315_143005"), BUSY_TEXT);
        EXPECT_EQ(c.snapshot()["session"], nullptr);
    }
    set_phase(IDLE);
    // The first name is well formed but has no recording. The others are empty, step out of the
    // folder, or hold a separator, a colon or a line break. All get the same answer, with nothing
    // after the colon.
    for (const std::string& ts : std::vector<std::string>{"20990101_000000", "", ".", "..",
                                                          "../recordings/call_20240315_143005", "a\\b", "c:d", "x\ny"}) {
        SCOPED_TRACE(ts);
        EXPECT_EQ(c.generate_recap(ts), op_error("Errore lettura registrazione: "));
    }
    // The text follows the language setting at the time of the call, so the same controller now
    // answers in English.
    foundation::change_settings([](foundation::Settings& s) { s["language"] = "en"; });
    EXPECT_EQ(c.on_extension_generate_recap("20990101_000000"), "Error reading recording: ");
    EXPECT_EQ(phase(), "idle");
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(openai.requests(), 0);
}

TEST_F(RecapRun, ArchivedRecordingGetsItsRecapOverAnEditedOne) {
    archived_wav("15 marzo");
    fs::create_directories(foundation::RECAPS_DIR);
    common::write_file_atomic((foundation::RECAPS_DIR / "recap_15 marzo.txt").string(), "old recap\n");
    // Title and body are stored as one text, "mine", a blank line and "edited", and the recap is
    // marked as edited. The new run has to undo both.
    ASSERT_EQ(c.save_recap("15 marzo", "mine", "edited"), op_ok());
    ASSERT_TRUE(recap::recap_is_edited("15 marzo"));

    set_phase(DONE);  // a finished run not yet acknowledged does not block the next one
    EXPECT_EQ(c.generate_recap("15 marzo"), op_ok());
    // Taken right after the answer: the caller must see the run and its first step without waiting
    // for a later poll.
    const Snapshot accepted = c.snapshot();
    EXPECT_EQ(accepted["phase"], "working");
    EXPECT_EQ(accepted["step"], "transcribing");
    // The label equals the ts because "15 marzo" is not a timestamp that can be turned into a
    // date.
    EXPECT_EQ(accepted["session"].dump(), R"({"ts":"15 marzo","label":"15 marzo","source":"archive"})");

    ASSERT_TRUE(eventually([&] { return settled(); }));
    const Snapshot done = c.snapshot();
    EXPECT_EQ(done["phase"], "done") << done.dump();
    EXPECT_EQ(done["step"], "");
    EXPECT_EQ(done["result_ts"], "15 marzo");
    EXPECT_EQ(done["session"], nullptr);
    // One push when the run begins and one at its end; the recapping step is not pushed
    // separately.
    EXPECT_EQ(pushes(), (std::vector<std::string>{"15 marzo transcribing", "15 marzo done"}));
    // The new recap is the AI's: no first version of an older one is left to restore.
    EXPECT_FALSE(recap::recap_is_edited("15 marzo"));
    EXPECT_EQ(c.restore_recap("15 marzo")["ok"], false);
    EXPECT_NE(c.session_detail("15 marzo")["recap"], "mine\n\nedited\n");
}

// Each round runs the same ts on the same controller, with the WAV written anew, and compares the
// outcome with the table.
TEST_F(RecapRun, TooShortRecordingsAndMissingKeysEndInError) {
    struct Case {
        std::size_t samples;
        bool key;
        std::string phase, error;
        int requests;
    };
    // 1600 samples is the shortest recording that is processed; 1599 ends in an error before any
    // request. The two requests of the good case are the transcription and the recap. Without a
    // key the run also fails before it contacts the server.
    const std::vector<Case> cases = {
        {1599, true, "error", "Nessun audio registrato. Controlla i dispositivi selezionati.", 0},
        {1600, true, "done", "", 2},
        {1600, false, "error", "Chiave OpenAI non configurata: inseriscila in Impostazioni.", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.samples) + (k.key ? " with key" : " without key"));
        // Covers the fixture's key for this round only; a null value takes the key away.
        ScopedEnv no_key("OPENAI_API_KEY", k.key ? openai.api_key().c_str() : nullptr);
        {
            std::lock_guard lock(c._lock);
            c.client = nullptr;  // taken afresh by the run
        }
        // The server counts over the whole test, so only the difference belongs to this round.
        const int before = openai.requests();
        archived_wav("20240101_000000", k.samples);
        ASSERT_EQ(c.generate_recap("20240101_000000"), op_ok());
        ASSERT_TRUE(eventually([&] { return settled(); }));
        const Snapshot s = c.snapshot();
        EXPECT_EQ(s["phase"], k.phase);
        EXPECT_EQ(s["error"], k.error);
        EXPECT_EQ(openai.requests() - before, k.requests);
        if (!k.error.empty()) {
            // The extension hears of the failure just after the phase shows it.
            const std::string told = "20240101_000000 error " + k.error;
            // Only the last push is compared, since the list also holds those of the earlier
            // rounds.
            EXPECT_TRUE(eventually([&] {
                const std::vector<std::string> p = pushes();
                return !p.empty() && p.back() == told;
            }));
        }
        c.ack();
    }
}

// When the thread cannot be started, the failure must be reported by the call itself, as no worker
// exists to do it. The controller must not stay in "working", or it would refuse everything from
// then on.
TEST_F(RecapRun, AWorkerThatCannotStartLeavesTheControllerFree) {
    archived_wav("20240101_000000");
    world.threads_fail = true;
    const OpResult answer = c.generate_recap("20240101_000000");
    EXPECT_EQ(answer["ok"], false);
    // rfind with position 0 tests for a prefix; the system's own message that follows is not
    // fixed.
    EXPECT_EQ(answer["error"].get<std::string>().rfind("Errore imprevisto: ", 0), 0u);
    EXPECT_EQ(phase(), "error");
    EXPECT_FALSE(c.busy());
    EXPECT_EQ(pushes().size(), 1u);
    EXPECT_EQ(pushes()[0].rfind("20240101_000000 error Errore imprevisto: ", 0), 0u);

    // Back to IDLE first, so the "error" seen below comes from the second failure and not from the
    // first.
    c.ack();
    // A recording from the extension meets the same failed start, but the call has no answer to
    // check here, so the phase and the push have to show it.
    c.on_extension_recording(archived_wav("20240102_000000"), std::nullopt, "20240102_000000");
    EXPECT_EQ(phase(), "error");
    EXPECT_EQ(pushes().back().rfind("20240102_000000 error Errore imprevisto: ", 0), 0u);
}

// A failure that the recap steps do not expect must reach the guard around the worker's body,
// which logs it as critical and gives the general error text.
TEST_F(RecapRun, AFailureOutsideTheRecapStepsIsUnexpected) {
    archived_wav("20240101_000000");
    fs::remove_all(foundation::RECAPS_DIR);
    // A plain file under the folder's name makes it impossible to create the folder or to write a
    // recap inside it.
    common::write_file_atomic(foundation::RECAPS_DIR.string(), "a file where the folder goes");
    testing::LogWatch log;
    ASSERT_EQ(c.generate_recap("20240101_000000"), op_ok());
    ASSERT_TRUE(eventually([&] { return settled(); }));
    EXPECT_EQ(c.snapshot()["error"].get<std::string>().rfind("Errore imprevisto: ", 0), 0u);
    EXPECT_TRUE(log.contains("[CRITICAL] _run crashed:"));
    // The path is shared with other tests, and the file would stand in the way of their recaps
    // folder.
    fs::remove(foundation::RECAPS_DIR);
}

// The extension's service on a free port, with this controller attached as the program attaches it.
class ExtensionRoad : public RecapRun {
protected:
    // Works on the program's own data folder, so uploads land where the controller looks for
    // recordings.
    testing::RunningService service{foundation::USER_DATA_DIR};
    testing::TempDir media;

    void SetUp() override {
        RecapRun::SetUp();
        fs::create_directories(foundation::RECORDINGS_DIR);
        // Carries the controller's states into the service's store, which answers /status. The two
        // operations set below carry requests the other way, from the service to the controller.
        forward_status = [this](const std::string& ts, const std::string& state,
                                const std::optional<std::string>& recap, const std::optional<std::string>& error) {
            service.backend.set_status(ts, state, recap, error);
        };
        const backend::ExtensionOperations operations = extension_operations(c);
        service.backend.on_recording.set(operations.on_extension_recording);
        service.backend.on_generate_recap.set(operations.on_extension_generate_recap);
    }
    // Members of this class are destroyed before those of RecapRun. The join in the base's thread
    // list would come too late, with a worker still able to report to a service that is gone.
    void TearDown() override {
        threads.join_all();  // while the service they report to still exists
        forward_status = nullptr;
    }
    ordered_json status_of(const std::string& ts) {
        auto res = service.client()->Get("/status/" + ts);
        // Gives null when there is no answer or not a 200. Reading "state" from that null gives
        // null again, so a polling test simply tries once more.
        return res && res->status == 200 ? ordered_json::parse(res->body) : ordered_json(nullptr);
    }
    ordered_json upload() {
        const std::string audio = testing::opus_webm(media / "a.webm");
        auto res = service.client()->Post("/upload", httplib::MultipartFormDataItems{
                                                         {"file", audio, "recording.webm", "audio/webm"}});
        // A failed upload gives null, which is why callers check is_object before they read ts.
        if (!res || res->status != 200) return nullptr;
        return ordered_json::parse(res->body);
    }
    ordered_json reprocess(const std::string& ts, int* status) {
        auto res = service.client()->Post("/reprocess", ordered_json{{"ts", ts}}.dump(), "application/json");
        *status = res ? res->status : 0;
        // Parsed without exceptions, so a body that is not JSON gives a discarded value instead of
        // ending the test. A missing reply leaves the status at 0.
        return res ? ordered_json::parse(res->body, nullptr, false) : ordered_json(nullptr);
    }
};

// Follows one upload from the HTTP request through the user's choice to the finished recap, then
// sends the archived result through /reprocess.
TEST_F(ExtensionRoad, UploadGoesThroughTheChoiceToItsRecap) {
    const ordered_json answer = upload();
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["state"], "awaiting_choice");
    const std::string ts = answer["ts"];
    ASSERT_TRUE(eventually([&] { return c.snapshot()["phase"] == "choice"; }));
    const Snapshot choice = c.snapshot();
    EXPECT_EQ(choice["session"]["source"], "extension");
    EXPECT_EQ(choice["session"]["duration"], 2);

    ASSERT_EQ(c.decide("recap"), op_ok());
    // The "done" push comes before the controller's phase changes, so the phase is waited for
    // separately below.
    ASSERT_TRUE(eventually([&] { return status_of(ts)["state"] == "done"; }));
    EXPECT_EQ(status_of(ts)["recap"],
              common::read_text_file((foundation::RECAPS_DIR / ("recap_" + ts + ".txt")).string()));
    ASSERT_TRUE(eventually([&] { return c.snapshot()["phase"] == "done"; }));
    EXPECT_EQ(c.snapshot()["result_ts"], ts);

    // Reprocessing the archived WAV runs a new recap; while busy it is refused with the busy text.
    int status = 0;
    const ordered_json started = reprocess(ts, &status);
    EXPECT_EQ(status, 200);
    // A quick worker may have finished before the answer is put together, so both states are
    // accepted.
    EXPECT_TRUE(started["state"] == "transcribing" || started["state"] == "done") << started.dump();
    ASSERT_TRUE(eventually([&] { return c.snapshot()["phase"] == "done"; }));
    EXPECT_EQ(status_of(ts)["state"], "done");

    {
        std::lock_guard lock(c._lock);
        // Set by hand, the busy phase lasts as long as the test needs it, with no worker that
        // could end it.
        c.set_phase_locked(WORKING);
    }
    const ordered_json refused = reprocess(ts, &status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(refused["error"], BUSY_TEXT);
    {
        std::lock_guard lock(c._lock);
        c.set_phase_locked(IDLE);
    }
}

// An upload that arrives during a recording must not take over the live session. It is stored as a
// WAV, answered with "saved" instead of "awaiting_choice", and announced through a notice.
TEST_F(ExtensionRoad, UploadWhileBusyIsKeptWithANotice) {
    {
        std::lock_guard lock(c._lock);
        c.session = LiveSession{{"ts", "call"}, {"label", "call"}, {"source", "app"}, {"started", "10:00"}};
        c.set_phase_locked(RECORDING);
    }
    testing::LogWatch log;
    const ordered_json answer = upload();
    ASSERT_TRUE(answer.is_object());
    const std::string ts = answer["ts"];
    EXPECT_EQ(answer["state"], "saved");
    EXPECT_EQ(pushes(), (std::vector<std::string>{ts + " saved"}));
    const Snapshot first = c.snapshot();
    EXPECT_EQ(first["notice"], "extension_saved");
    EXPECT_EQ(first["phase"], "recording");
    // The running call keeps its session; the upload is known only by the ts in its answer.
    EXPECT_EQ(first["session"]["ts"], "call");
    // The first snapshot used the notice up.
    EXPECT_EQ(c.snapshot()["notice"], "");
    EXPECT_TRUE(fs::exists(foundation::RECORDINGS_DIR / ("call_" + ts + ".wav")));
    EXPECT_TRUE(log.contains(ts));
    set_phase(IDLE);
}

// Sends real browser recordings one after the other and compares the length of the stored WAV with
// the known decoded length, so lost samples at either end would show.
TEST_F(ExtensionRoad, BrowserRecordingsAwaitTheChoiceWithEverySampleAndTheirVideo) {
    ASSERT_TRUE(fs::is_directory(testing::browser_recordings_dir()))
        << "the browser recordings are missing: " << testing::browser_recordings_dir();
    for (const testing::BrowserRecording& r : testing::BROWSER_RECORDINGS) {
        SCOPED_TRACE(r.name);
        httplib::MultipartFormDataItems parts = {
            {"file", testing::file_bytes(testing::audio_of(r)), "recording.webm", "audio/webm"}};
        // No part is sent when there is no video. The remaining kinds are sent, including a blob
        // without content, and only vp9 and vp8 may be reported as video.
        if (r.video != testing::BrowserVideo::none)
            parts.push_back({"video", testing::file_bytes(testing::video_of(r)), "video.webm", "video/webm"});
        const auto res = service.client()->Post("/upload", parts);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const ordered_json answer = ordered_json::parse(res->body);
        EXPECT_EQ(answer["state"], "awaiting_choice");
        const std::string ts = answer["ts"];
        ASSERT_TRUE(eventually([&] { return phase() == "choice"; }));
        const std::optional<double> seconds = testing::wav_seconds(foundation::RECORDINGS_DIR / ("call_" + ts + ".wav"));
        ASSERT_TRUE(seconds);
        EXPECT_NEAR(*seconds, r.decoded_seconds, testing::DECODED_TOLERANCE_SECONDS);
        const Snapshot choice = c.snapshot();
        EXPECT_EQ(choice["session"]["ts"], ts);
        EXPECT_EQ(choice["session"]["video"], r.video == testing::BrowserVideo::vp9 || r.video == testing::BrowserVideo::vp8)
            << "an empty video blob is no video";
        ASSERT_EQ(c.decide("keep"), op_ok());
        // The next upload must find the controller idle. While it is still busy, the upload would
        // be saved with a notice and never reach the choice.
        ASSERT_TRUE(eventually([&] { return phase() == "idle"; }));
        EXPECT_EQ(status_of(ts)["state"], "kept");
    }
}

// An original left in the recordings folder without a WAV is listed as needing conversion. Asking
// for its recap converts it first, whether the request comes from the page or from the extension.
TEST_F(ExtensionRoad, AKeptOriginalNeedsConvertingAndGetsItsRecapFromTheArchiveOrTheExtension) {
    const fs::path fixture = testing::audio_of(testing::BROWSER_RECORDINGS[0]);
    ASSERT_TRUE(fs::exists(fixture)) << "the browser recordings are missing: " << fixture;
    const std::string from_page = "20260101_100000", from_extension = "20260101_110000";
    for (const std::string& ts : {from_page, from_extension})
        fs::copy_file(fixture, foundation::RECORDINGS_DIR / ("recording_ext_" + ts + ".webm"));

    const ordered_json rows = c.sessions();
    ASSERT_EQ(rows.size(), 2u);
    // The newest comes first: 11:00 is row 0 and 10:00 is row 1.
    EXPECT_EQ(rows[1]["ts"], from_page);
    EXPECT_EQ(rows[1]["needs_conversion"], true);
    EXPECT_EQ(rows[1]["has_video"], false) << "a recording to convert, not a video of length 0";
    EXPECT_EQ(rows[1]["has_audio"], false);
    EXPECT_EQ(c.session_detail(from_page)["needs_conversion"], true);

    ASSERT_EQ(c.generate_recap(from_page), op_ok());
    ASSERT_TRUE(eventually([&] { return settled(); }));
    ASSERT_EQ(phase(), "done") << c.snapshot().dump();
    EXPECT_TRUE(fs::exists(foundation::RECAPS_DIR / ("recap_" + from_page + ".txt")));
    // Once the conversion has succeeded, the original is removed, and with it the needs_conversion
    // mark of its row.
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / ("recording_ext_" + from_page + ".webm")));
    EXPECT_FALSE(c.sessions()[1].contains("needs_conversion"));
    c.ack();

    int status = 0;
    const ordered_json started = reprocess(from_extension, &status);
    EXPECT_EQ(status, 200) << started.dump();
    ASSERT_TRUE(eventually([&] { return status_of(from_extension)["state"] == "done"; }));
    EXPECT_TRUE(fs::exists(foundation::RECORDINGS_DIR / ("call_" + from_extension + ".wav")));
    // /status says "done" slightly before the phase does, and an ack during "working" would have
    // no effect, so the phase is awaited first.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    c.ack();

    // One that cannot be converted ends in "error" with the conversion's text, and stays kept.
    const fs::path broken = foundation::RECORDINGS_DIR / "recording_ext_20260101_120000.webm";
    std::ofstream(broken) << "not a recording";
    ASSERT_EQ(c.generate_recap("20260101_120000"), op_ok());
    ASSERT_TRUE(eventually([&] { return settled(); }));
    const std::string error = c.snapshot()["error"];
    // What stands between the parentheses depends on the converter, so only the start and the end
    // of the text are compared. The end names the file that was kept.
    EXPECT_TRUE(error.starts_with("estrazione audio fallita (")) << error;
    EXPECT_TRUE(error.ends_with("); originale salvato in recording_ext_20260101_120000.webm")) << error;
    EXPECT_TRUE(fs::exists(broken));
    c.ack();
}

// Runs the whole way from start and stop through the choice to the recap and its copy on a real
// WebDAV server, and watches the steps as a polling page would see them.
TEST_F(RecapRun, RecapChoiceAfterACallReportsEachStepAndCopiesToWebdav) {
    testing::RcloneWebdav dav;
    foundation::change_settings([&](foundation::Settings& s) {
        s["webdav_enabled"] = true;
        s["webdav_url"] = dav.url();
        s["webdav_user"] = "u";
        s["webdav_pass"] = "p";
        s["webdav_base_dir"] = "calls";
    });
    world.samples = 16000 * 20;
    openai.on_transcription([](const fakes::ReceivedUpload& upload) {
        fakes::FakeAnswer answer = fakes::default_transcription_answer(upload);
        // The 300 ms delay keeps this step, and likewise the recap below, visible long enough for
        // a poll that runs about every millisecond.
        answer.delay = std::chrono::milliseconds(300);
        return answer;
    });
    openai.on_chat([](const nlohmann::json&) {
        fakes::FakeAnswer answer = fakes::FakeAnswer::chat("--- TITOLO ---\nCall\n\n--- IN BREVE ---\nAll good.\n");
        answer.delay = std::chrono::milliseconds(300);
        return answer;
    });

    // The last step is read when the run tells the extension "done", before the phase changes.
    std::string step_when_done;
    // Runs on the worker's thread. The string is written before the phase becomes "done" and read
    // only after the test has seen that phase, so the two do not overlap.
    forward_status = [&](const std::string&, const std::string& state, const std::optional<std::string>&,
                         const std::optional<std::string>&) {
        if (state != "done") return;
        const Snapshot s = c.snapshot();
        step_when_done = s["step"].get<std::string>() + " " + s["step_i"].dump() + "/" + s["step_n"].dump();
    };

    ASSERT_EQ(c.start(std::nullopt, false, 1), op_ok());
    const std::string ts = c.snapshot()["session"]["ts"];
    ASSERT_EQ(c.stop(), op_ok());
    ASSERT_TRUE(eventually([&] { return phase() == "choice"; }));
    ASSERT_EQ(c.decide("recap"), op_ok());

    std::vector<std::string> steps;
    ASSERT_TRUE(eventually([&] {
        const Snapshot s = c.snapshot();
        const std::string step = s["step"].get<std::string>() + " " + s["step_i"].dump() + "/" + s["step_n"].dump();
        // A step is added only when it differs from the last one, so hundreds of equal polls
        // become one entry.
        if (s["phase"] == "working" && (steps.empty() || steps.back() != step)) steps.push_back(step);
        return s["phase"] == "done" || s["phase"] == "error";
    }));
    ASSERT_EQ(phase(), "done") << c.snapshot().dump();
    if (!steps.empty() && steps.front() == " 0/0") steps.erase(steps.begin());  // "working" before the first step
    if (!steps.empty() && steps.back() == "uploading 0/0") steps.pop_back();   // seen only when the poll is quick
    // "1/1" is the single piece of audio that was transcribed. Recapping has no counters, so it
    // shows 0/0 instead of keeping the 1/1.
    EXPECT_EQ(steps, (std::vector<std::string>{"transcribing 1/1", "recapping 0/0"}));
    // The upload step may be too short for the poll, so it is checked through the push, which
    // cannot miss it.
    EXPECT_EQ(step_when_done, "uploading 0/0");

    const fs::path remote = dav.root() / "calls";
    EXPECT_EQ(common::read_text_file((remote / "recaps" / ("recap_" + ts + ".txt")).string()),
              "--- TITOLO ---\nCall\n\n--- IN BREVE ---\nAll good.\n");
    EXPECT_TRUE(fs::exists(remote / "transcripts" / ("transcript_" + ts + ".txt")));
    EXPECT_TRUE(fs::exists(remote / "recordings" / ("call_" + ts + ".wav")));
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / ("call_" + ts + ".wav"))) << "local media not kept";
    // The summary in the list is the text under the IN BREVE heading of the recap.
    EXPECT_EQ(c.sessions()[0]["summary"], "All good.");
}

}  // namespace
}  // namespace quillora::controller
