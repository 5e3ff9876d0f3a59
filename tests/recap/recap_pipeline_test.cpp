// A session track through transcription and recap against the fake service.
#include "tests/recap/pipeline_fixture.h"

#include "engine/foundation/settings.h"
#include "engine/recap/system_prompt.h"

namespace quillora::recap {
namespace {

using fakes::FakeAnswer;
using fakes::FakeSegment;

// Follows a track from upload to finished files: it is cut into chunks, each chunk is transcribed,
// poor segments and repeats are dropped, and the joined text goes to the chat model. Files are
// written after the chat answer, so a failure at an earlier stage must leave neither of them. The
// tests script the fake server and compare uploads, steps, texts and log with exact values. This
// helper makes a segment that the filter drops because of its high no_speech_prob.
FakeSegment rejected(double start, double end, std::string text) {
    FakeSegment s{start, end, std::move(text)};
    s.no_speech_prob = 0.9;
    return s;
}

TEST_F(PipelineTest, TrackBecomesRecapAndTranscriptFiles) {
    server.on_chat([](const nlohmann::json&) { return FakeAnswer::chat("--- TITOLO ---\nRecap call – Prova\n\n"); });
    // 541 s are 8656000 samples: 540 s make 8640000 and the tail has 16000.
    RecapResult result = run(seconds(541));  // a nine-minute chunk and a one-second tail

    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].filename, piece("0"));
    EXPECT_EQ(uploads[0].frames, 8640000u);
    EXPECT_EQ(uploads[1].filename, piece("1"));
    EXPECT_EQ(uploads[1].frames, 16000u);
    // The first chunk has no text before it, so the prompt field is left out altogether. The
    // second carries the text of the first.
    EXPECT_EQ(uploads[0].field_names, (std::vector<std::string>{"model", "file", "response_format", "language"}));
    EXPECT_EQ(uploads[1].field_names,
              (std::vector<std::string>{"model", "file", "response_format", "language", "prompt"}));
    EXPECT_EQ(uploads[0].fields.at("model"), "whisper-1");
    EXPECT_EQ(uploads[0].fields.at("response_format"), "verbose_json");
    EXPECT_EQ(uploads[0].fields.at("language"), "it");
    EXPECT_EQ(uploads[1].fields.at("prompt"), "Parlato di " + piece("0"));

    // Chunks are joined by a line break, while segments within one chunk are joined by a space.
    const std::string transcript = "Parlato di " + piece("0") + "\nParlato di " + piece("1");
    EXPECT_EQ(steps, (std::vector<Step>{{"transcribing", 1, 2}, {"transcribing", 2, 2}, {"recapping", 0, 0}}));
    EXPECT_EQ(result.transcript, transcript);
    EXPECT_EQ(result.recap, "--- TITOLO ---\nRecap call – Prova\n\n");  // not trimmed
    EXPECT_EQ(result.recap_path, recap_file());
    EXPECT_EQ(result.transcript_path, transcript_file());
    EXPECT_EQ(read(recap_file()), result.recap);
    EXPECT_EQ(read(transcript_file()), transcript);

    auto chats = server.chat_requests();
    ASSERT_EQ(chats.size(), 1u);
    // The whole request body is compared, so an additional parameter would fail the test as well.
    const nlohmann::json expected = {
        {"model", "gpt-5.6-sol"},
        {"messages",
         {{{"role", "system"}, {"content", _build_system_prompt(false)}},
          {{"role", "user"}, {"content", "Trascrizione:\n\n" + transcript}}}}};
    EXPECT_EQ(chats[0], expected);
    expect_no_pieces_left();
}

// Each record appears after the one before it in the program log.
void expect_records_in_order(const std::string& log, const std::vector<std::string>& records) {
    // The search goes on behind the last match, so one record cannot serve for two entries of the
    // list.
    size_t at = 0;
    for (const std::string& record : records) {
        size_t found = log.find(record, at);
        // ASSERT leaves this helper but not the test that called it.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << record << "\n" << log;
        at = found + record.size();
    }
}

TEST_F(PipelineTest, RunLogsEachStepWithItsFigures) {
    run(seconds(7));
    // 7 s at 16000 samples per second are 112000. The line breaks at the end make sure that a
    // record stops where it is expected to.
    expect_records_in_order(program_log(), {"[INFO] Starting transcription (112000 samples)...\n",
                                            "[INFO] Whisper chunk 1: kept 1 of 1 segments\n",
                                            "[INFO] Calling GPT model=gpt-5.6-sol ...\n",
                                            "[INFO] Recap and transcript saved for " + ts + "\n"});
}

// The half second after 540 s, 8000 samples, is not sent alone but makes the chunk longer: 8640000
// + 8000 = 8648000. A tail of a full second gets its own upload, as the 541 s track shows.
TEST_F(PipelineTest, ShortTailTravelsWithTheChunkBeforeIt) {
    run(seconds(540.5));
    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].frames, 8648000u);
    EXPECT_EQ(steps.front(), Step("transcribing", 1, 1));
}

TEST_F(PipelineTest, DegenerateChunkIsTranscribedAgainInThirtySecondPieces) {
    // The answer for the whole chunk is a single rejected segment. Of the pieces, the middle one
    // says the same words twice.
    answer_by_file({{piece("0"), FakeAnswer::transcription({rejected(0, 80, "Grazie per la visione")})},
                    {piece("0_1"), FakeAnswer::transcription({{0, 10, "Seconda parte"}, {10, 20, "seconda parte"}})}});
    RecapResult result = run(seconds(90.05));  // three pieces of 30 s; the last 800 samples are skipped

    auto uploads = server.uploads();
    // One upload for the whole chunk and three for its pieces. The 1440800 samples hold three
    // times 480000, and 800 are left.
    ASSERT_EQ(uploads.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(uploads[k + 1].filename, piece("0_" + std::to_string(k)));
        EXPECT_EQ(uploads[k + 1].frames, 480000u);
        // Pieces get no prompt, not even the text of the piece before them.
        EXPECT_EQ(uploads[k + 1].fields.count("prompt"), 0u);
    }
    EXPECT_EQ(result.transcript, "Parlato di " + piece("0_0") + " Seconda parte Parlato di " + piece("0_2"));
    // Retry pieces do not count as chunks in the progress.
    EXPECT_EQ(steps.front(), Step("transcribing", 1, 1));
    const std::string log = program_log();
    EXPECT_NE(log.find("[WARNING] Whisper chunk 1 degenerate, retrying in 30 s pieces"), std::string::npos);
    // The four segments are one, two and one from the pieces; the repeat in the middle is removed.
    // The rejected segment of the first answer is not counted.
    EXPECT_NE(log.find("[INFO] Whisper chunk 1: kept 3 of 4 segments"), std::string::npos);
    expect_no_pieces_left();
}

// Most of this 60 s chunk is rejected too, yet it is sent once and the segment that passes is
// kept.
TEST_F(PipelineTest, ShortChunkIsNeverRetried) {
    server.queue_transcription(FakeAnswer::transcription({rejected(0, 50, "Rumore"), {50, 60, "Va bene così"}}));
    RecapResult result = run(seconds(60));
    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(result.transcript, "Va bene così");
}

TEST_F(PipelineTest, FilterAndRepeatRemovalShapeTheTranscript) {
    // Seven segments leave two sentences. The second and the last repeat a sentence already kept,
    // the second with a different capital letter; the third, fourth and fifth are filtered out.
    server.queue_transcription(FakeAnswer::transcription({
        {0, 2, "Buongiorno a tutti."},
        {2, 3, "buongiorno a tutti."},
        {3, 4, "Sottotitoli a cura di QTSS"},
        {4, 5, "Ok"},
        {5, 6, "Molto incerto", 0.1, -1.5, 1.0},
        {6, 8, "Parliamo del progetto."},
        {8, 9, "Parliamo del progetto."},
    }));
    EXPECT_EQ(run(seconds(20)).transcript, "Buongiorno a tutti. Parliamo del progetto.");
}

TEST_F(PipelineTest, PromptTailIsTheLast800CharactersOfTheLatestChunkWithText) {
    // 1200 characters, a third of them two bytes long: the tail counts characters, not bytes.
    std::vector<std::string> characters;
    for (int i = 0; i < 300; ++i) characters.insert(characters.end(), {"è", std::string(1, char('a' + i % 10)), "à", " "});
    // Dropping the final space leaves 1199 characters, so the tail starts at index 399. That is
    // the space of a group of four, and it must arrive in the prompt as well.
    characters.pop_back();
    std::string words, tail;
    for (size_t i = 0; i < characters.size(); ++i) {
        words += characters[i];
        if (i >= characters.size() - 800) tail += characters[i];
    }
    // The second chunk has nothing but a rejected segment of 10 s. This does not trigger a retry,
    // so three uploads remain for 540, 540 and 1 s.
    answer_by_file({{piece("0"), FakeAnswer::transcription({{0, 500, words}})},
                    {piece("1"), FakeAnswer::transcription({rejected(0, 10, "Solo rumore di fondo")})}});
    RecapResult result = run(seconds(1081));

    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[1].fields.at("prompt"), tail);
    EXPECT_EQ(uploads[2].fields.at("prompt"), tail);  // a chunk without text leaves the tail alone
    // The empty middle chunk still takes its place in the join, which gives two line breaks in a
    // row.
    EXPECT_EQ(result.transcript, words + "\n\nParlato di " + piece("2"));
}

TEST_F(PipelineTest, MissingClientFailsBeforeAnythingElse) {
    for (const char* language : {"it", "en"}) {
        foundation::change_settings([&](foundation::Settings& s) { s["language"] = language; });
        // The track is empty as well, so the message shows that the client is checked first. It
        // follows the language in the settings.
        std::string message = failure_of(seconds(0), nullptr, false);
        EXPECT_EQ(message, std::string(language) == "it" ? "Chiave OpenAI non configurata: inseriscila in Impostazioni."
                                                         : "OpenAI key not set: add it in Settings.");
    }
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(PipelineTest, FailedTranscriptionStopsTheRunAndWritesNothing) {
    // One failure is queued; a second chunk would get a good answer, so the run has to stop by
    // itself.
    server.queue_transcription(FakeAnswer::error(500, "The server had an error while processing your request."));
    EXPECT_EQ(failure_of(seconds(541)),
              "Errore Whisper: Error code: 500 - The server had an error while processing your request.");
    EXPECT_EQ(server.uploads().size(), 1u);  // the second chunk is not sent
    EXPECT_NE(program_log().find("[ERROR] Whisper chunk 1 failed: Error code: 500"), std::string::npos);
    EXPECT_EQ(steps, (std::vector<Step>{{"transcribing", 1, 2}}));
    expect_nothing_written();
    expect_no_pieces_left();
}

TEST_F(PipelineTest, MalformedTranscriptionAnswerIsAWhisperErrorWithItsCause) {
    server.queue_transcription(FakeAnswer::malformed());
    // The exception itself is needed here for its cause, which failure_of would drop.
    try {
        run(seconds(5));
        FAIL() << "must fail";
    } catch (const RecapError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Errore Whisper: ", 0), 0u) << e.what();
        // Rethrowing a null pointer is undefined, so the test must stop here if there is no cause.
        ASSERT_TRUE(e.cause());
        EXPECT_THROW(std::rethrow_exception(e.cause()), OpenAIError);
    }
    expect_nothing_written();
}

TEST_F(PipelineTest, EmptyTranscriptFailsBeforeTheRecap) {
    // Set for all uploads instead of queued once, so that no later request could bring text back.
    server.on_transcription([](const fakes::ReceivedUpload&) {
        return FakeAnswer::transcription({rejected(0, 5, "Grazie per la visione")});
    });
    EXPECT_EQ(failure_of(seconds(30)), "Trascrizione vuota — nessuna voce rilevata.");
    EXPECT_EQ(steps, (std::vector<Step>{{"transcribing", 1, 1}}));
    EXPECT_TRUE(server.chat_requests().empty());
    expect_nothing_written();
}

TEST_F(PipelineTest, RefusedChatModelGivesTheServiceMessage) {
    foundation::change_settings([](foundation::Settings& s) { s["gpt_model"] = "gpt-unknown"; });
    EXPECT_EQ(failure_of(seconds(5)),
              "Errore GPT: Error code: 404 - The model `gpt-unknown` does not exist or you do not have access to it.");
    // The step is reported before the chat call, so it is there even though the call fails.
    EXPECT_EQ(steps.back(), Step("recapping", 0, 0));
    expect_records_in_order(program_log(), {"[INFO] Calling GPT model=gpt-unknown ...\n",
                                            "[ERROR] GPT call failed: Error code: 404 - The model `gpt-unknown`"});
    // The transcript was complete by then, but it is not saved without a recap.
    expect_nothing_written();
}

TEST_F(PipelineTest, AnswerWithoutChoicesIsAGptError) {
    // The HTTP status is 200, so the failure has to be found in the body: there is no first choice
    // to read.
    server.queue_chat({200, R"({"id": "x", "choices": []})", {}});
    EXPECT_EQ(failure_of(seconds(5)).rfind("Errore GPT: ", 0), 0u);
    expect_nothing_written();
}

TEST_F(PipelineTest, EmptyAnswerGivesAnEmptyRecap) {
    // A null content counts as empty text and not as an error, and the run ends normally.
    server.queue_chat({200, R"({"choices": [{"message": {"role": "assistant", "content": null}}]})", {}});
    RecapResult result = run(seconds(5));
    EXPECT_EQ(result.recap, "");
    EXPECT_EQ(read(recap_file()), "");
}

TEST_F(PipelineTest, FailingProgressCallbackChangesNothingAndRunsReplaceFiles) {
    // The old file is written before the pipeline has run, so its folder has to be made here.
    std::filesystem::create_directories(foundation::RECAPS_DIR);
    common::write_file_atomic(recap_file().string(), "vecchio recap");
    int calls = 0;
    // Called directly because run passes its own callback. The two calls are one for the single
    // chunk and one for the recap.
    RecapResult result = transcribe_and_recap(&client, seconds(5), "", ts, [&](const std::string&, int, int) {
        ++calls;
        throw std::runtime_error("display gone");
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read(recap_file()), result.recap);
    EXPECT_EQ(read(transcript_file()), result.transcript);
}

// The timestamp becomes part of file names, where "../" would lead to another folder. It is
// refused before a request is sent.
TEST_F(PipelineTest, TimestampThatCouldLeaveTheFoldersIsRefused) {
    EXPECT_THROW(transcribe_and_recap(&client, seconds(5), "", "../escape", {}), std::invalid_argument);
    EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace quillora::recap
