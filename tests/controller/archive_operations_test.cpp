// The archive as the page sees and edits it, on a fixture of real files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "controller/controller.h"
#include "controller/recap_sections.h"
#include "engine/audio/wav_file.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/recap/archive.h"
#include "tests/controller/fake_session_services.h"

namespace quillora::controller {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::FakeWorld;

// Title and summary are bold, the e-mail has an indented line and another section follows it, so
// the tests can see the asterisks go, the indent stay and the section end.
const std::string RECAP_WITH_HEADINGS =
    "--- TITOLO ---\n**Budget review**\n\n--- IN BREVE ---\n**Agreed on the Q3 budget.**\n\n"
    "--- VERSIONE BREVE PER EMAIL ---\n\nCiao a tutti,\n  il budget è approvato.\n\n--- AZIONI ---\n- send it\n";
// Without headings the first line serves as the title. The ß is there for the search cases on
// lower case.
const std::string RECAP_PLAIN = "Weekly sync\nNothing special happened, Straße renamed.\n";

// Three sessions: one with everything (recap with headings, transcript, WAV of 2.5 s, video), one
// with a plain recap and a WAV of 3.5 s, one with a WAV only; plus an edited recap.
class Archive : public ::testing::Test {
protected:
    // Declared before the controller, which is built from its services: members are destroyed in
    // reverse order, so the world outlives it.
    FakeWorld world;
    Controller c{with_inline_threads(world.services())};

    // The recap's cloud copy runs before the call answers, so that no thread outlives the test.
    static SessionServices with_inline_threads(SessionServices s) {
        s.start_thread = [](std::string, std::function<void()> body) { body(); };
        return s;
    }

    void SetUp() override {
        // The folders are shared by the tests of this process, and files left by an earlier test
        // would be listed as further sessions. The helpers wav and write create the folders again.
        for (const fs::path* dir : {&foundation::RECORDINGS_DIR, &foundation::RECAPS_DIR, &foundation::TRANSCRIPTS_DIR})
            fs::remove_all(*dir);
        // 40000 samples are the 2.5 s, at 16000 a second; 56000 make 3.5 s and 1600 make 0.1 s.
        wav("20240315_143005", 40000);
        write(foundation::RECORDINGS_DIR / "call_20240315_143005.mp4", std::string(1000, 'v'));
        write(foundation::RECAPS_DIR / "recap_20240315_143005.txt", RECAP_WITH_HEADINGS);
        // The line ends in CR LF on purpose: detail and search have to see it as LF.
        write(foundation::TRANSCRIPTS_DIR / "transcript_20240315_143005.txt", "Speaker: the PIPELINE works\r\n");
        wav("20240316_090000", 56000);
        write(foundation::RECAPS_DIR / "recap_20240316_090000.txt", RECAP_PLAIN);
        wav("20240317_100000", 1600);
    }

    static void wav(const std::string& ts, std::size_t samples) {
        fs::create_directories(foundation::RECORDINGS_DIR);
        audio::save_wav(audio::AudioTrack(samples, 0.1f), foundation::RECORDINGS_DIR / ("call_" + ts + ".wav"));
    }
    // Replaces a file that already exists. Binary mode writes line ends and broken bytes just as
    // given.
    static void write(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // A missing file reads as an empty string, not as an error, so a test that a file is gone
    // needs fs::exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::uintmax_t size(const std::string& name) { return fs::file_size(foundation::RECORDINGS_DIR / name); }
    // Puts the controller into the state of working on ts without starting any work. Session and
    // phase change under one hold of the lock, so no other thread sees the one without the other.
    // The state lasts until the test sets another phase.
    void busy_with(const std::string& ts) {
        std::lock_guard lock(c._lock);
        c.session = LiveSession{{"ts", ts}, {"label", ts}, {"source", "archive"}};
        c.set_phase_locked(WORKING);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> ts;
        for (const auto& row : c.sessions()) ts.push_back(row["ts"]);
        return ts;
    }
};

TEST_F(Archive, RowsCarryEveryFieldInOrderNewestFirst) {
    const ordered_json rows = c.sessions();
    ASSERT_EQ(rows.size(), 3u);
    // Comparing the dumped text checks the order of the keys as well as the values. The 0.1 s
    // recording has duration 0, so 0 does not mean that there is no audio; has_audio tells that.
    EXPECT_EQ(rows[0].dump(),
              R"({"ts":"20240317_100000","label":"17/03/2024 10:00","title":"","summary":"","duration":0,)"
              R"("has_recap":false,"has_audio":true,"has_video":false,"size":)" +
                  std::to_string(size("call_20240317_100000.wav")) + "}");
    EXPECT_EQ(rows[1]["duration"], 4) << "3.5 s rounds to the even neighbour";
    EXPECT_EQ(rows[1]["title"], "Weekly sync");
    // Here 2.5 s goes down to the even 2, where rounding half up would give 3. The size is the WAV
    // plus the 1000 bytes of video; recap and transcript are not counted.
    EXPECT_EQ(rows[2].dump(),
              R"({"ts":"20240315_143005","label":"15/03/2024 14:30","title":"Budget review",)"
              R"("summary":"Agreed on the Q3 budget.","duration":2,"has_recap":true,"has_audio":true,)"
              R"("has_video":true,"size":)" +
                  std::to_string(size("call_20240315_143005.wav") + 1000) + "}");
}

TEST_F(Archive, SearchAndFilter) {
    struct Case {
        // A missing query lists everything, just as a blank one does.
        std::optional<std::string> query;
        bool only_without_recap;
        std::vector<std::string> expected;
    };
    // The query is trimmed and then searched as one piece of text, without regard to case. The
    // filter is applied on top of it: "budget" is found only in a session that has a recap, so
    // together with only_without_recap nothing is left.
    const std::vector<Case> cases = {
        {"", false, {"20240317_100000", "20240316_090000", "20240315_143005"}},
        {std::nullopt, false, {"20240317_100000", "20240316_090000", "20240315_143005"}},
        {"   ", false, {"20240317_100000", "20240316_090000", "20240315_143005"}},
        {"  BUDGET ", false, {"20240315_143005"}},
        {"pipeline", false, {"20240315_143005"}},              // transcript only
        {"budgetreview", false, {}},                            // no word joining beyond the text
        {"works\n", false, {"20240315_143005"}},                // CR LF read as LF; "\n" trimmed away
        {"STRASSE", false, {}},                                 // lower case, not case folding
        {"STRAẞE", false, {"20240316_090000"}},                 // capital sharp s lowers to ß
        {"15/03/2024", false, {}},                              // the label is not searched
        {"", true, {"20240317_100000"}},
        {"budget", true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query.value_or("<null>") + (k.only_without_recap ? " only without recap" : ""));
        std::vector<std::string> got;
        for (const auto& row : c.sessions(k.query, k.only_without_recap)) got.push_back(row["ts"]);
        EXPECT_EQ(got, k.expected);
    }
    // With its recap emptied, 20240316 joins 20240317, which never had one: two sessions.
    write(foundation::RECAPS_DIR / "recap_20240316_090000.txt", "");
    EXPECT_EQ(c.sessions("", true).size(), 2u) << "an empty recap counts as none";
}

// The recap and the transcript are searched as two texts: no match is made across their seam.
TEST_F(Archive, SearchDoesNotJoinTheRecapToTheTranscript) {
    // This session has no recording: its texts alone are enough to have it listed.
    write(foundation::RECAPS_DIR / "recap_20240318_080000.txt", "alpha");
    write(foundation::TRANSCRIPTS_DIR / "transcript_20240318_080000.txt", "beta");
    for (const std::string query : {"alpha", "beta"}) EXPECT_EQ(c.sessions(query).size(), 1u) << query;
    // These would match if the two texts were joined with nothing, a space or a tab between them.
    for (const std::string query : {"alphabeta", "alpha beta", "alpha\tbeta"}) EXPECT_EQ(c.sessions(query).size(), 0u) << query;
}

// Names the archive cannot show or act on (bytes that are not UTF-8, a timestamp no file operation
// accepts) are left out, and the rest of the archive still lists.
TEST_F(Archive, NamesThatNoSessionCanHaveAreLeftOut) {
    write(foundation::RECORDINGS_DIR / "call_2024\xff\xfe_1.wav", "x");
    write(foundation::RECAPS_DIR / "recap_bad\xc3.txt", "recap");
    write(foundation::RECORDINGS_DIR / "call_12:00.wav", "x");
    const ordered_json rows = c.sessions();
    // dump() throws on a string that is not UTF-8, so a single bad name let through would cost the
    // page the whole list.
    EXPECT_NO_THROW(rows.dump());
    EXPECT_EQ(listed(), (std::vector<std::string>{"20240317_100000", "20240316_090000", "20240315_143005"}));
    // The recap with the broken name contains this word and the fixture's texts do not, so a hit
    // would mean that it was searched.
    EXPECT_EQ(c.sessions("recap").size(), 0u);
    // The fixture's three WAVs and one video. The two stray WAVs would make it 6.
    EXPECT_EQ(c.free_space()["files"], 4) << "only listed sessions lose their media";
    EXPECT_TRUE(fs::exists(foundation::RECORDINGS_DIR / "call_12:00.wav"));
}

TEST_F(Archive, DetailAndFiles) {
    // The detail reports the model from the settings, not one stored with the session.
    foundation::change_settings([](foundation::Settings& s) { s["gpt_model"] = "gpt-4o"; });
    const SessionDetail d = c.session_detail("20240315_143005");
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "label", "title", "recap", "title_edit", "body_edit", "edited",
                                               "email", "transcript", "duration", "has_audio", "has_video", "model"}));
    EXPECT_EQ(d["recap"], RECAP_WITH_HEADINGS);
    EXPECT_EQ(d["title_edit"], "Budget review");
    // rfind from position 0 tests how the text starts: the title section is left out of body_edit,
    // because title_edit carries it.
    EXPECT_EQ(d["body_edit"].get<std::string>().rfind("--- IN BREVE ---", 0), 0u);
    EXPECT_EQ(d["edited"], false);
    // Blank lines around the section are trimmed, the indent within it stays, and the next heading
    // ends it.
    EXPECT_EQ(d["email"], "Ciao a tutti,\n  il budget è approvato.");
    EXPECT_EQ(d["transcript"], "Speaker: the PIPELINE works\n");
    EXPECT_EQ(d["duration"], 2);
    EXPECT_EQ(d["model"], "gpt-4o");

    // A session without a recap still has a detail, with empty strings to edit and not nulls.
    const SessionDetail bare = c.session_detail("20240317_100000");
    EXPECT_EQ(bare["title_edit"], "");
    EXPECT_EQ(bare["body_edit"], "");
    EXPECT_EQ(bare["has_video"], false);

    const ordered_json files = c.session_files("20240315_143005");
    // The json library makes an object of a list of pairs that begin with strings, and
    // ordered_json keeps their order, so the dumps can be compared.
    const ordered_json expected_files = {
        {"wav", (foundation::RECORDINGS_DIR / "call_20240315_143005.wav").string()},
        {"video", (foundation::RECORDINGS_DIR / "call_20240315_143005.mp4").string()},
        {"recap", (foundation::RECAPS_DIR / "recap_20240315_143005.txt").string()},
        {"transcript", (foundation::TRANSCRIPTS_DIR / "transcript_20240315_143005.txt").string()},
    };
    EXPECT_EQ(files.dump(), expected_files.dump());
    const std::string nulls = R"({"wav":null,"video":null,"recap":null,"transcript":null})";
    // The first timestamp is well formed but has no files, the others could not be part of a file
    // name. The caller gets the same answer for both and need not tell them apart.
    for (const std::string ts : {"20990101_000000", "", "..", "../recordings/call_20240315_143005", "a\\b", "c:d"}) {
        SCOPED_TRACE(ts);
        EXPECT_TRUE(c.session_detail(ts).is_null());
        EXPECT_EQ(c.session_files(ts).dump(), nulls);
    }
}

// The summary is the first line after a BREVE heading that is neither blank nor a heading, with
// asterisks and hashes taken off its ends only: "- **Topic one**" keeps the inner pair. A line of
// nothing but such marks gives an empty summary, and the line after it is not tried. The e-mail
// runs from an EMAIL heading to the next line of dashes or the end of the text.
TEST(RecapSections, SummaryAndEmailSection) {
    struct Case {
        std::string recap, summary, email;
    };
    // Summaries stop at 200 characters, not bytes: in the case with "éé", 199 x and one é are 200
    // characters but 201 bytes, and a cut by bytes would split the é.
    const std::string long_line(250, 'x');
    const std::vector<Case> cases = {
        {"", "", ""},
        {"  --- in breve ---\n\n  **Short.**  \n", "Short.", ""},
        {"--- IN BREVE ---\n*#*  \nnext\n", "", ""},
        {"--- IN BREVE ---\n\n--- ARGOMENTI TRATTATI ---\n- **Topic one**\n", "- **Topic one", ""},
        {"--- VERSIONE BREVE PER EMAIL ---\nHello\n\nBye\n\n", "Hello", "Hello\n\nBye"},
        {"--- E-MAIL ---\nHello\n", "", ""},
        {"--- IN BREVE ---\n" + long_line + "\n", std::string(200, 'x'), ""},
        {"--- IN BREVE ---\n" + std::string(199, 'x') + "éé\n", std::string(199, 'x') + "é", ""},
        {"--- VERSIONE BREVE PER EMAIL ---\n--- AZIONI ---\nx\n", "x", ""},
        {"--- EMAIL ---\n  one\n---\ntwo\n", "", "one"},
        {"text\n--- EMAIL ---", "", ""},
        {"--- brıef ---\nDotless\n", "Dotless", ""},  // "ı" upper-cases to "I"
        {"--- BREVE ---\u2028Separated\u2029", "Separated", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.recap);
        // Both functions get each recap because one heading can serve both: "VERSIONE BREVE PER
        // EMAIL" gives the summary "Hello" and the e-mail "Hello\n\nBye".
        EXPECT_EQ(_summary(k.recap), k.summary);
        EXPECT_EQ(_email_section(k.recap), k.email);
    }
}

TEST_F(Archive, SaveAndRestoreRecap) {
    const std::string ts = "20240316_090000";
    const fs::path recap = foundation::RECAPS_DIR / ("recap_" + ts + ".txt");
    struct Refusal {
        std::string ts;
        std::optional<std::string> body;
        std::string error;
    };
    // The first two have a recap but no body to save. The others have a body but no recap to
    // replace; 20240317 exists, with a WAV only.
    for (const Refusal& r : std::vector<Refusal>{{ts, " \n\t", "(recap vuoto)"},
                                                 {ts, std::nullopt, "(recap vuoto)"},
                                                 {"20240317_100000", "body", "Nessun recap da salvare."},
                                                 {"20990101_000000", "body", "Nessun recap da salvare."},
                                                 {"../recaps/x", "body", "Nessun recap da salvare."}}) {
        SCOPED_TRACE(r.ts);
        EXPECT_EQ(c.save_recap(r.ts, "t", r.body), (OpResult{{"ok", false}, {"error", r.error}}));
    }
    // Has to come before the first successful save, which is what keeps a version to go back to.
    EXPECT_EQ(c.restore_recap(ts), (OpResult{{"ok", false}, {"error", "Nessun recap da salvare."}}));

    // An empty title leaves out the title line and the blank line after it. The body is trimmed
    // and ends in one newline.
    EXPECT_EQ(c.save_recap(ts, "", "  Corrected body  "), op_ok());
    EXPECT_EQ(read(recap), "Corrected body\n");
    EXPECT_EQ(c.session_detail(ts)["edited"], true);
    // The run of two spaces in the title becomes one.
    EXPECT_EQ(c.save_recap(ts, "New  title", "Again"), op_ok());
    EXPECT_EQ(read(recap), "New title\n\nAgain\n");

    // Two saves have gone before, yet the text from before the first comes back: the second save
    // must not put "Corrected body" in place of the kept version.
    EXPECT_EQ(c.restore_recap(ts), op_ok());
    EXPECT_EQ(read(recap), RECAP_PLAIN);
    EXPECT_EQ(c.session_detail(ts)["edited"], false);
    EXPECT_EQ(c.restore_recap(ts)["ok"], false) << "a second restore has nothing to put back";

    busy_with(ts);
    EXPECT_EQ(c.save_recap(ts, "t", "b"), op_error("Quillora sta già registrando o elaborando una call: riprova tra poco."));
    EXPECT_EQ(c.restore_recap(ts)["error"], "Quillora sta già registrando o elaborando una call: riprova tra poco.");
    EXPECT_EQ(c.save_recap(ts, "t", ""), op_error("(recap vuoto)")) << "the empty body is tested first";
    EXPECT_EQ(c.save_recap("20240315_143005", "t", "b"), op_ok()) << "another session is free";
    {
        std::lock_guard lock(c._lock);
        // The test changes the phase alone and does not reset c.session, so a session still named
        // there does not block the save.
        c.set_phase_locked(DONE);
    }
    EXPECT_EQ(c.save_recap(ts, "t", "b"), op_ok()) << "free once the controller is done";
}

TEST_F(Archive, SaveWithoutACloudCopyThreadStillSucceeds) {
    world.threads_fail = true;
    // Takes the services without the inline threads of the fixture, so that the save really meets
    // the failing start. The cloud copy is an extra: the recap on disk decides the answer.
    Controller no_threads(world.services());
    EXPECT_EQ(no_threads.save_recap("20240316_090000", "t", "b"), op_ok());
    EXPECT_EQ(read(foundation::RECAPS_DIR / "recap_20240316_090000.txt"), "t\n\nb\n");
}

TEST_F(Archive, DeleteSession) {
    // Saving makes the kept first version, so that the check on _recap_original_path below has a
    // file whose removal it can prove.
    ASSERT_EQ(c.save_recap("20240315_143005", "t", "b"), op_ok());
    busy_with("20240315_143005");
    EXPECT_EQ(c.delete_session("20240315_143005")["ok"], false);
    {
        std::lock_guard lock(c._lock);
        // A run that ended in an error no longer holds its session, so the same delete succeeds
        // now.
        c.set_phase_locked(ERROR);
    }
    // Damaged spools kept beside the call go with it; another call's stay.
    for (const char* kept : {"call_20240315_143005.damaged.spool", "call_20240315_143005.damaged-2.spool",
                             "call_20240316_090000.damaged.spool"})
        write(foundation::RECORDINGS_DIR / kept, "spool");
    EXPECT_EQ(c.delete_session("20240315_143005"), op_ok());
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / "call_20240315_143005.damaged.spool"));
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / "call_20240315_143005.damaged-2.spool"));
    EXPECT_TRUE(fs::exists(foundation::RECORDINGS_DIR / "call_20240316_090000.damaged.spool"));
    EXPECT_FALSE(fs::exists(recap::_recap_original_path("20240315_143005")));
    EXPECT_FALSE(fs::exists(foundation::TRANSCRIPTS_DIR / "transcript_20240315_143005.txt"));
    EXPECT_FALSE(fs::exists(foundation::RECORDINGS_DIR / "call_20240315_143005.mp4"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"20240317_100000", "20240316_090000"}));

    fs::remove(foundation::RECORDINGS_DIR / "call_20240316_090000.wav");  // partly removed by hand
    EXPECT_EQ(c.delete_session("20240316_090000"), op_ok());
    // Success means that nothing of the session is left, not that something was removed, so
    // deleting an unknown session succeeds.
    EXPECT_EQ(c.delete_session("20990101_000000"), op_ok());
    // Linux file names commonly end at 255 bytes, so looking up this one fails with another error
    // than "not found", and that has to count as absent too.
    EXPECT_EQ(c.delete_session(std::string(300, '9')), op_ok()) << "a name longer than a file name can be";
    EXPECT_EQ(c.delete_session("12:00"), op_ok());
    // A timestamp that leaves the archive names no session: nothing outside is touched.
    write(foundation::USER_DATA_DIR / "recap_x.txt", "keep");
    EXPECT_EQ(c.delete_session("../x"), op_ok());
    EXPECT_EQ(c.delete_session(".."), op_ok());
    EXPECT_TRUE(fs::exists(foundation::USER_DATA_DIR / "recap_x.txt"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"20240317_100000"}));
}

// A recap run takes its session under the controller's lock. Whenever it does so while the session is
// being deleted or its recap saved, it must find that work either refused or finished, never begun.
TEST_F(Archive, ARecapRunNeverTakesASessionHalfwayThroughADeleteOrASave) {
    const std::string ts = "20240316_090000";
    const fs::path wav_path = foundation::RECORDINGS_DIR / ("call_" + ts + ".wav");
    const fs::path recap_path = foundation::RECAPS_DIR / ("recap_" + ts + ".txt");
    // Chance decides which thread gets the lock first, so the race is run many times, with a
    // delete in even rounds and a save in odd ones. The files are written anew because the round
    // before removed or changed them.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        wav(ts, 1600);
        write(recap_path, RECAP_PLAIN);
        {
            // The last round left the session busy. Without this reset the later deletes and saves
            // would be refused and the race would no longer be tested.
            std::lock_guard lock(c._lock);
            c.set_phase_locked(IDLE);
            c.session.reset();
        }
        // The thread waits for this flag, so that the time it takes to start does not decide the
        // race.
        std::atomic<bool> go{false};
        // Plain variables are enough here: the thread writes them before it ends, and they are
        // read only after join().
        bool wav_when_taken = false;
        std::string recap_when_taken;
        std::thread recap_run([&] {
            while (!go) std::this_thread::yield();
            // Held over both reads, so that they show the files as they were when the session was
            // taken. busy_with locks again on the same thread, which requires _lock to be a
            // recursive mutex.
            std::lock_guard lock(c._lock);
            busy_with(ts);
            wav_when_taken = fs::exists(wav_path);
            recap_when_taken = read(recap_path);
        });
        go = true;
        if (round % 2 == 0) {
            // Two outcomes are right: the recap run comes first and the delete is refused, or the
            // delete comes first and the WAV is gone when the session is taken. Only a delete that
            // reports success while the run still saw the WAV is wrong.
            const bool deleted = c.delete_session(ts)["ok"] == true;
            recap_run.join();
            EXPECT_FALSE(deleted && wav_when_taken) << "deleted under a running recap";
        } else {
            // If the save is accepted, the run has to find the whole new text. The old text would
            // mean that the save went on after the session was taken.
            const bool saved = c.save_recap(ts, "t", "b")["ok"] == true;
            recap_run.join();
            EXPECT_FALSE(saved && recap_when_taken != "t\n\nb\n") << "saved under a running recap";
        }
        if (HasFailure()) break;
    }
}

TEST_F(Archive, FreeSpaceMatchesTheDropInArchiveSize) {
    ASSERT_EQ(c.save_recap("20240316_090000", "t", "b"), op_ok());  // the first version is not counted
    busy_with("20240316_090000");
    const std::uintmax_t before = c.archive_size();
    const std::uintmax_t spared = size("call_20240316_090000.wav");
    // Three files: WAV and video of 20240315 and the WAV of 20240317. The busy session's WAV is
    // left out.
    const std::uintmax_t expected = size("call_20240315_143005.wav") + 1000 + size("call_20240317_100000.wav");

    EXPECT_EQ(c.free_space(), (OpResult{{"ok", true}, {"files", 3}, {"bytes", expected}}));
    EXPECT_EQ(before - c.archive_size(), expected);
    EXPECT_TRUE(fs::exists(foundation::RECORDINGS_DIR / "call_20240316_090000.wav")) << "the busy session is spared";
    EXPECT_EQ(listed(), (std::vector<std::string>{"20240316_090000", "20240315_143005"}))
        << "a session without a recap has nothing left to list";

    {
        std::lock_guard lock(c._lock);
        c.set_phase_locked(IDLE);
    }
    // No longer busy, the spared session now gives up its one WAV. A further call finds nothing
    // and reports zeros, not an error.
    EXPECT_EQ(c.free_space(), (OpResult{{"ok", true}, {"files", 1}, {"bytes", spared}}));
    EXPECT_EQ(c.free_space(), (OpResult{{"ok", true}, {"files", 0}, {"bytes", 0}}));
    // Folders that do not exist count as an empty archive.
    for (const fs::path* dir : {&foundation::RECORDINGS_DIR, &foundation::RECAPS_DIR, &foundation::TRANSCRIPTS_DIR})
        fs::remove_all(*dir);
    EXPECT_EQ(c.archive_size(), 0u);
    EXPECT_EQ(c.sessions().size(), 0u);
}

}  // namespace
}  // namespace quillora::controller
