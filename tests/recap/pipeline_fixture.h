/*
 * Gives the pipeline tests a fake server, a client that talks to it, a temporary folder of their
 * own and helpers that run the pipeline and find its results. Progress calls are collected in a
 * list and output paths are derived from one fixed timestamp, so tests can compare both exactly. A
 * test scripts the server first, then calls run or failure_of, then checks uploads, steps, files
 * and log.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/common/text.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/recap/recap_pipeline.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {

using Step = std::tuple<std::string, int, int>;

// A recap run against the fake service, with its progress calls and output files at hand.
class PipelineTest : public ::testing::Test {
protected:
    // A repeat would hide a scripted failure and change the number of uploads the tests count.
    static OpenAIClientOptions no_retries() {
        OpenAIClientOptions options;
        options.max_retries = 0;
        return options;
    }

    // Adding a half rounds to the nearest sample, since a product such as 90.05 * 16000 may fall
    // just below the whole number and would be cut.
    static audio::AudioTrack seconds(double s) { return audio::AudioTrack(size_t(s * audio::SAMPLE_RATE + 0.5), 0.0f); }

    RecapResult run(const audio::AudioTrack& track) {
        return transcribe_and_recap(&client, track, foundation::RECORDINGS_DIR / ("call_" + ts + ".wav"), ts,
                                    [this](const std::string& step, int i, int n) { steps.emplace_back(step, i, n); });
    }

    // The message of the RecapError the run throws ("" when it succeeds).
    std::string failure_of(const audio::AudioTrack& track, const OpenAIClient* with = nullptr, bool use_client = true) {
        // Other exception types pass through and fail the test. A null client needs use_client set
        // to false, because "with" is ignored otherwise.
        try {
            transcribe_and_recap(use_client ? &client : with, track, "", ts,
                                 [this](const std::string& step, int i, int n) { steps.emplace_back(step, i, n); });
        } catch (const RecapError& e) {
            return e.what();
        }
        return "";
    }

    // Answers each upload by its file name; names not listed get the default answer.
    void answer_by_file(std::map<std::string, fakes::FakeAnswer> answers) {
        server.on_transcription([answers = std::move(answers)](const fakes::ReceivedUpload& upload) {
            auto it = answers.find(upload.filename);
            return it != answers.end() ? it->second : fakes::default_transcription_answer(upload);
        });
    }

    // The suffix "0" names the first chunk, and "0_1" the second retry piece of that chunk.
    std::string piece(const std::string& suffix) const { return "call_" + ts + "_part" + suffix + ".wav"; }
    std::filesystem::path recap_file() const { return foundation::RECAPS_DIR / ("recap_" + ts + ".txt"); }
    std::filesystem::path transcript_file() const { return foundation::TRANSCRIPTS_DIR / ("transcript_" + ts + ".txt"); }
    static std::string read(const std::filesystem::path& p) { return common::read_text_file(p.string()); }
    static std::string program_log() { return read(foundation::log_file_path()); }

    void expect_nothing_written() const {
        EXPECT_FALSE(std::filesystem::exists(recap_file()));
        EXPECT_FALSE(std::filesystem::exists(transcript_file()));
    }

    // No temporary piece may outlive its request.
    void expect_no_pieces_left() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary.path()))
            ADD_FAILURE() << "left behind: " << entry.path();
    }

    // The order of these members matters: the folder exists before TMPDIR points to it, and the
    // server before the client that takes its key and address. They are destroyed in reverse.
    testing::TempDir temporary;
    testing::ScopedEnv tmpdir{"TMPDIR", temporary.path().c_str()};
    fakes::FakeOpenAIServer server;
    OpenAIClient client{server.api_key(), server.base_url(), no_retries()};
    const std::string ts = "20260317_091500";
    // Grows with each run; a test that runs twice has to clear it in between.
    std::vector<Step> steps;
};

}  // namespace quillora::recap
