/*
 * Drives the health, status, recordings and reprocess routes over HTTP against a running service.
 * A test arranges the state through the service's backend object, by writing files into its
 * recordings folder, storing a status or setting a hook, and then reads the result through the
 * client. The hooks take the place of the application; a test that sets none sees how the service
 * answers without it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/backend/running_service.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LogWatch;
using testing::RunningService;
using testing::TempDir;

class Routes : public ::testing::Test {
protected:
    TempDir home;
    RunningService service{home / "Quillora"};
    // Declared after the service because it takes over the port that the service's constructor has
    // bound.
    std::unique_ptr<httplib::Client> client = service.client();

    // Makes a file of zero bytes, not a real WAV: these tests depend on its name, size and age
    // only. The modification time is set back by age_seconds, so the order does not hang on how
    // quickly the files were written.
    fs::path write_wav(const std::string& name, std::size_t bytes = 44, int age_seconds = 0) {
        const fs::path file = service.backend.RECORDINGS_DIR / name;
        std::ofstream(file, std::ios::binary) << std::string(bytes, '\0');
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        return file;
    }
    // Checks status and content type, then parses the body even when the status differs, so error
    // answers can be compared too. A failed request gives a null JSON value, which lets the
    // caller's comparison fail instead of reading an empty result.
    json get_json(const std::string& path, int expected_status = 200) {
        const auto res = client->Get(path);
        EXPECT_TRUE(res);
        if (!res) return nullptr;
        EXPECT_EQ(res->status, expected_status) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        return json::parse(res->body);
    }
    httplib::Result reprocess(const std::string& body, const std::string& type = "application/json") {
        return client->Post("/reprocess", body, type);
    }
};

TEST_F(Routes, HealthSaysWhetherTheApplicationIsAttachedAndItsLanguage) {
    EXPECT_EQ(get_json("/health"), json::parse(R"({"status":"ok","app":false,"language":"it"})"));

    service.backend.on_recording.set([](auto&&...) {});
    service.backend.get_language.set([] { return std::string("en"); });
    EXPECT_EQ(get_json("/health"), json::parse(R"({"status":"ok","app":true,"language":"en"})"));

    // An empty language and a hook that throws both fall back to "it", the answer given with no
    // hook at all. get_json still expects status 200, so the exception must not spoil the health
    // answer.
    service.backend.get_language.set([] { return std::string(); });
    EXPECT_EQ(get_json("/health")["language"], "it");
    service.backend.get_language.set([]() -> std::string { throw std::runtime_error("settings gone"); });
    EXPECT_EQ(get_json("/health")["language"], "it");
}

TEST_F(Routes, StatusAnswersTheStoredRecordOr404) {
    EXPECT_EQ(get_json("/status/20250109_143000", 404), json::parse(R"({"error":"sessione sconosciuta"})"));
    // The error is left out here and must appear in the JSON as null, not as a missing key.
    service.backend.set_status("20250109_143000", "done", "## Titolo");
    EXPECT_EQ(get_json("/status/20250109_143000"),
              json::parse(R"({"ts":"20250109_143000","state":"done","recap":"## Titolo","error":null})"));
}

TEST_F(Routes, RecordingsListsWavsWithoutRecapNewestFirst) {
    EXPECT_EQ(get_json("/recordings"), json::array());

    // Sizes are shown in units of 1048576 bytes, rounded to one decimal: 1572864 gives 1.5 and
    // 104858 gives 0.1.
    write_wav("call_20250109_143000.wav", 1572864, 50);
    write_wav("call_20250110_090000.wav", 44, 40);
    // Shares its timestamp with the 20250110 recording and thereby takes that recording off the
    // list.
    std::ofstream(service.backend.RECAPS_DIR / "recap_20250110_090000.txt") << "recap";
    // The part file, the MP4 and the file with another prefix are the newest three, so they would
    // head the list if they were not left out.
    write_wav("call_20250111_100000_part0.wav", 44, 5);
    // This stamp is no date, so the row shows the stamp itself as its date.
    write_wav("call_test.wav", 104858, 30);
    write_wav("call_20250112_100000.mp4", 44, 1);
    write_wav("other_20250112_100000.wav", 44, 1);

    EXPECT_EQ(get_json("/recordings"), json::parse(R"([
        {"ts":"test","date":"test","size_mb":0.1},
        {"ts":"20250109_143000","date":"09/01/2025 14:30","size_mb":1.5}])"));
}

// A name that yields no usable timestamp (not text, or not a safe file name part) must not cost the
// extension the rest of the list.
TEST_F(Routes, RecordingsLeaveOutNamesWithoutAUsableTimestamp) {
    write_wav("call_20250109_143000.wav", 44, 30);
    // The bytes ff and fe never occur in UTF-8, so this name cannot be put into a JSON answer as
    // it stands.
    write_wav("call_2025\xff\xfe_1430.wav", 44, 20);
    write_wav("call_20250110_09:00.wav", 44, 10);
    LogWatch log;
    EXPECT_EQ(get_json("/recordings"), json::parse(R"([{"ts":"20250109_143000","date":"09/01/2025 14:30","size_mb":0.0}])"));
    // Each bad byte appears in the log as U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_TRUE(log.contains("Recordings: call_2025\xef\xbf\xbd\xef\xbf\xbd_1430.wav left out, its name holds no usable timestamp")) << log.text();
    EXPECT_TRUE(log.contains("Recordings: call_20250110_09:00.wav left out")) << log.text();
}

TEST_F(Routes, RecordingsAreCappedAtTheThirtyNewest) {
    // Starting at 10 keeps the last part of each stamp six digits wide. The stamps run from
    // 000010, 100 seconds old, to 000040, 70 seconds old; of these 31 only the oldest drops out,
    // so the list goes from 000040 down to 000011.
    for (int i = 0; i < 31; ++i) write_wav("call_20250101_0000" + std::to_string(10 + i) + ".wav", 44, 100 - i);
    const json rows = get_json("/recordings");
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front()["ts"], "20250101_000040");
    EXPECT_EQ(rows.back()["ts"], "20250101_000011");
}

TEST_F(Routes, ReprocessRefusesWhatNamesNoArchivedRecordingWithoutAskingTheApplication) {
    // Atomic because the hook would run on a thread of the service while the test's thread reads
    // the count.
    std::atomic<int> calls = 0;
    service.backend.on_generate_recap.set([&](const std::string&) -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    });
    write_wav("call_20250109_143000.wav");
    // Only 20250109_143000 is archived. Bodies that contain it still fail, through their JSON
    // shape, their content type or extra characters around the stamp; the last one is well formed
    // but names no file.
    const std::pair<std::string, std::string> bodies[] = {
        {"", "application/json"},
        {"not json", "application/json"},
        {"{}", "application/json"},
        {R"({"ts":""})", "application/json"},
        {R"({"ts":null})", "application/json"},
        {R"({"ts":5})", "application/json"},
        {R"(["20250109_143000"])", "application/json"},
        {R"("20250109_143000")", "application/json"},
        {R"({"ts":"20250109_143000"})", "text/plain"},
        {R"({"ts":"../Quillora/recordings/call_20250109_143000"})", "application/json"},
        {R"({"ts":"..\\20250109_143000"})", "application/json"},
        {R"({"ts":"/20250109_143000"})", "application/json"},
        {R"({"ts":"C:20250109_143000"})", "application/json"},
        {R"({"ts":"20250109_143000\u0000"})", "application/json"},
        {R"({"ts":"20250101_000000"})", "application/json"},
    };
    for (const auto& [body, type] : bodies) {
        SCOPED_TRACE(body + " as " + type);
        const auto res = reprocess(body, type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(json::parse(res->body), json::parse(R"({"error":"Registrazione non trovata"})"));
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(Routes, ReprocessNeedsTheApplication) {
    write_wav("call_20250109_143000.wav");
    // The charset parameter must not make this another content type: that would give 404. With the
    // body accepted and the file present, the missing hook is what leads to 503.
    const auto res = reprocess(R"({"ts":"20250109_143000"})", "application/json; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"error":"Apri l'app Quillora per generare il recap"})"));
}

TEST_F(Routes, ReprocessPassesOnTheApplicationsRefusalAndLeavesTheRecord) {
    write_wav("call_20250109_143000.wav");
    service.backend.set_status("20250109_143000", "kept");
    // An empty text is still a refusal. The hook's optional then holds a value, whereas nullopt
    // means the run has started, so the route has to ask whether there is a value and not whether
    // the text is empty.
    for (const std::string refusal : {"Quillora is already recording or processing a call: try again shortly.", ""}) {
        service.backend.on_generate_recap.set([&](const std::string&) { return std::optional(refusal); });
        const auto res = reprocess(R"({"ts":"20250109_143000"})");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409);
        EXPECT_EQ(json::parse(res->body)["error"], refusal);
        EXPECT_EQ(service.backend.status.find("20250109_143000")->state, "kept");
    }
}

TEST_F(Routes, ReprocessAnswersTranscribingUnlessTheRunAlreadySaidMore) {
    write_wav("call_20250109_143000.wav");
    // A record from before the request does not count as news from the run: "transcribing"
    // replaces it.
    service.backend.set_status("20250109_143000", "kept");
    service.backend.on_generate_recap.set([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    const auto started = reprocess(R"({"ts":"20250109_143000"})");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 200);
    EXPECT_EQ(json::parse(started->body),
              json::parse(R"({"ts":"20250109_143000","state":"transcribing","recap":null,"error":null})"));

    // A run that fails at once (a WAV too short) pushes its error before the route answers.
    service.backend.on_generate_recap.set([this](const std::string& ts) -> std::optional<std::string> {
        service.backend.set_status(ts, "error", std::nullopt, "Nessun audio registrato.");
        return std::nullopt;
    });
    const auto failed = reprocess(R"({"ts":"20250109_143000"})");
    ASSERT_TRUE(failed);
    // Both the answer and the stored record keep the error, so "transcribing" was not written over
    // a status set during the hook.
    EXPECT_EQ(json::parse(failed->body)["state"], "error");
    EXPECT_EQ(get_json("/status/20250109_143000")["state"], "error");
}

}  // namespace
}  // namespace quillora::backend
