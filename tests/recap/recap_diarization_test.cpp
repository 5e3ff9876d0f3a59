// The pipeline's speaker-labelling road, with a stand-in interpreter first on PATH that runs the
// real diarization child protocol but prints a scripted turn list.
#include "tests/recap/pipeline_fixture.h"

#include <fstream>
#include <sys/stat.h>

#include "engine/foundation/log.h"
#include "engine/foundation/settings.h"
#include "engine/recap/system_prompt.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {
namespace {

// Replaces the Python interpreter with this script, runs the pipeline on silent tracks and checks
// how speaker turns end up in transcript, prompt, steps and log. Called with -c, the script
// answers the check for the package; otherwise it reads the token from standard input and prints
// the turns that the test put in the environment. The text has to begin with #! at its first byte
// to be executable. It is installed as "python" but asks for python3, so it does not find itself.
constexpr const char* FAKE_INTERPRETER = R"(#!/usr/bin/env python3
import os, sys
log = open(os.environ["FAKE_PY_LOG"], "a")
log.write("argv " + " ".join(sys.argv[1:]) + "\n")
if len(sys.argv) > 1 and sys.argv[1] == "-c":
    sys.exit(1 if os.environ.get("FAKE_PY_MODE") == "no-package" else 0)
log.write("token " + sys.stdin.readline().rstrip("\n") + "\n")
if os.environ.get("FAKE_PY_MODE") == "fail":
    sys.stderr.write("pipeline exploded\n")
    sys.exit(1)
sys.stdout.write(os.environ.get("FAKE_PY_TURNS", "[]"))
)";

// The members are set up before the constructor body runs, so the folder paths are known by the
// time the script is written.
class DiarizationRoadTest : public PipelineTest {
protected:
    DiarizationRoadTest() {
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "python") << FAKE_INTERPRETER;
        // Without the execute bit the search along PATH would not take this file.
        chmod((bin / "python").c_str(), 0755);
    }

    // Both settings are needed: the wish alone or the token alone starts no diarization.
    void ask_for_speakers(const char* token) {
        foundation::change_settings([&](foundation::Settings& s) {
            s["diarization_enabled"] = true;
            s["hf_token"] = token;
        });
    }

    std::string interpreter_log() const {
        // The script creates its log as soon as it starts, so a missing file means that it never
        // ran.
        return std::filesystem::exists(log_file) ? common::read_text_file(log_file.string()) : "";
    }
    std::string system_prompt_sent() const { return server.chat_requests().at(0)["messages"][0]["content"]; }

    testing::TempDir home;
    std::filesystem::path bin = home / "bin";
    std::filesystem::path log_file = home / "interpreter.log";
    // The old PATH stays behind the new folder, because the script itself still needs the real
    // python3.
    testing::ScopedEnv path{"PATH", (bin.string() + ":" + std::getenv("PATH")).c_str()};
    testing::ScopedEnv log_env{"FAKE_PY_LOG", log_file.c_str()};
};

// One segment is spoken and labelled. It becomes Persona 1 although its turn is called SPEAKER_01
// and another turn is called SPEAKER_00. The labelled text is what goes to the file and into the
// chat request, with the system prompt for labelled transcripts.
TEST_F(DiarizationRoadTest, SpeakersLabelTheTranscriptAndThePrompt) {
    ask_for_speakers("hf_secret_token");
    testing::ScopedEnv turns("FAKE_PY_TURNS", R"([[0.0, 3.0, "SPEAKER_01"], [3.0, 100.0, "SPEAKER_00"]])");
    RecapResult result = run(seconds(5));

    const std::string labelled = "Persona 1: Parlato di " + piece("0");
    EXPECT_EQ(result.transcript, labelled);
    EXPECT_EQ(read(transcript_file()), labelled);
    EXPECT_EQ(steps, (std::vector<Step>{{"transcribing", 1, 1}, {"diarizing", 0, 0}, {"recapping", 0, 0}}));
    EXPECT_EQ(system_prompt_sent(), _build_system_prompt(true));
    EXPECT_EQ(server.chat_requests()[0]["messages"][1]["content"], "Trascrizione:\n\n" + labelled);

    std::string calls = interpreter_log();
    // The token is handed over on standard input, since other processes can read a command line.
    // The recording path ends the argument line, hence the line break after it.
    EXPECT_NE(calls.find("token hf_secret_token\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("/call_" + ts + ".wav\n"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("argv " + std::string("hf_secret_token")), std::string::npos);
}

// The whole chunk comes back as noise and is sent again in pieces of 30 s. Each piece reports its
// segment at 1 to 2 s of its own time, which is 1, 31 and 61 s of the session. Without the added
// start all three would fall into the first turn and belong to one speaker.
TEST_F(DiarizationRoadTest, RetryPiecesKeepTheirPlaceOnTheSessionClock) {
    ask_for_speakers("hf_secret_token");
    fakes::FakeSegment noise{0, 90, "Grazie per la visione"};
    noise.no_speech_prob = 0.9;
    server.on_transcription([&](const fakes::ReceivedUpload& upload) {
        if (upload.filename == piece("0")) return fakes::FakeAnswer::transcription({noise});
        // The character five from the end is the digit just before ".wav", thus the number of the
        // piece.
        return fakes::FakeAnswer::transcription({{1.0, 2.0, "Pezzo " + upload.filename.substr(upload.filename.size() - 5, 1)}});
    });
    testing::ScopedEnv turns("FAKE_PY_TURNS", R"([[0, 30, "A"], [30, 60, "B"], [60, 91, "A"]])");
    RecapResult result = run(seconds(90.05));
    EXPECT_EQ(result.transcript, "Persona 1: Pezzo 0\nPersona 2: Pezzo 1\nPersona 1: Pezzo 2");
}

struct ClockCase {
    double seconds;
    const char* turns;
    bool second_chunk_degenerate;                     // then it is sent again in 30 s pieces
    std::vector<std::pair<int, std::string>> lines;  // speaker number, piece that spoke
};

TEST_F(DiarizationRoadTest, LaterChunksKeepTheirPlaceOnTheSessionClock) {
    ask_for_speakers("hf_secret_token");
    // The first track splits into 540 s and 1 s. The second splits into 540 s and 90.05 s, and the
    // latter gives three pieces of 30 s, with the last 0.05 s left out.
    const std::vector<ClockCase> cases = {
        // the second chunk's segment lies at 540-541 s
        {541, R"([[0, 540, "A"], [540, 542, "B"]])", false, {{1, "0"}, {2, "1"}}},
        // its retry pieces lie at 540, 570 and 600 s
        {630.05, R"([[0, 540, "A"], [540, 570, "B"], [570, 600, "A"], [600, 631, "B"]])", true,
         {{1, "0"}, {2, "1_0"}, {1, "1_1"}, {2, "1_2"}}},
    };
    for (const ClockCase& c : cases) {
        fakes::FakeSegment noise{0, 90, "Grazie per la visione"};
        noise.no_speech_prob = 0.9;
        // The handler refers to locals of this pass, and the next pass installs a new one before
        // it runs the pipeline.
        server.on_transcription([&](const fakes::ReceivedUpload& upload) {
            if (c.second_chunk_degenerate && upload.filename == piece("1")) return fakes::FakeAnswer::transcription({noise});
            return fakes::default_transcription_answer(upload);
        });
        testing::ScopedEnv turns("FAKE_PY_TURNS", c.turns);
        std::string expected;
        for (const auto& [speaker, suffix] : c.lines)
            expected += (expected.empty() ? "" : "\n") + ("Persona " + std::to_string(speaker)) + ": Parlato di " + piece(suffix);
        EXPECT_EQ(run(seconds(c.seconds)).transcript, expected) << c.seconds;
    }
}

// What the child wrote to standard error ends up in the warning. The run itself succeeds, and the
// prompt is the one for a transcript without speakers.
TEST_F(DiarizationRoadTest, FailedDiarizationFallsBackToThePlainTranscript) {
    ask_for_speakers("hf_secret_token");
    testing::ScopedEnv mode("FAKE_PY_MODE", "fail");
    RecapResult result = run(seconds(5));

    EXPECT_EQ(result.transcript, "Parlato di " + piece("0"));
    EXPECT_EQ(system_prompt_sent(), _build_system_prompt(false));
    // The step is reported although the attempt then fails.
    EXPECT_EQ(steps[1], Step("diarizing", 0, 0));
    EXPECT_NE(program_log().find("[WARNING] Diarization failed, plain transcript used: pipeline exploded"),
              std::string::npos);
}

TEST_F(DiarizationRoadTest, TurnsThatCoverNoSegmentNeverLoseTheTranscript) {
    ask_for_speakers("hf_secret_token");
    // The child succeeds, but its one turn lies at 1000 s, far behind the end of a 5 s track.
    testing::ScopedEnv turns("FAKE_PY_TURNS", R"([[1000.0, 1001.0, "SPEAKER_00"]])");
    RecapResult result = run(seconds(5));

    EXPECT_EQ(result.transcript, "Parlato di " + piece("0"));
    EXPECT_EQ(read(transcript_file()), result.transcript);
    EXPECT_EQ(system_prompt_sent(), _build_system_prompt(false));
    EXPECT_NE(program_log().find("[WARNING] Diarization labelled no segment, plain transcript used"), std::string::npos);
}

// The check with -c exits with 1, so the diarizing step is not announced and the token is never
// handed over.
TEST_F(DiarizationRoadTest, InterpreterWithoutThePackageMeansNoDiarization) {
    ask_for_speakers("hf_secret_token");
    testing::ScopedEnv mode("FAKE_PY_MODE", "no-package");
    RecapResult result = run(seconds(5));
    EXPECT_EQ(steps, (std::vector<Step>{{"transcribing", 1, 1}, {"recapping", 0, 0}}));
    EXPECT_EQ(result.transcript, "Parlato di " + piece("0"));
    EXPECT_EQ(interpreter_log().find("token "), std::string::npos);
}

TEST_F(DiarizationRoadTest, WithoutTokenOrWishNothingIsAskedOfTheInterpreter) {
    // Each pass lacks one of the two conditions: first the wish is missing and the token present,
    // then the other way round.
    for (bool enabled : {false, true}) {
        foundation::change_settings([&](foundation::Settings& s) {
            s["diarization_enabled"] = enabled;
            s["hf_token"] = enabled ? "" : "hf_secret_token";
        });
        steps.clear();
        run(seconds(5));
        EXPECT_EQ(steps, (std::vector<Step>{{"transcribing", 1, 1}, {"recapping", 0, 0}})) << enabled;
    }
    EXPECT_EQ(interpreter_log(), "");  // not even the availability check ran
}

}  // namespace
}  // namespace quillora::recap
