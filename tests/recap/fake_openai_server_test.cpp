// The fake service refuses what the real one refuses, so that a wrong request fails a test.
#include <gtest/gtest.h>

#include <functional>

#include "engine/recap/openai_client.h"
#include "tests/audio/wav_bytes.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {
namespace {

// Runs a table of uploads through the real client against a fresh fake server and compares the
// status that comes back with the one the row names. A row holds a recipe for the file bytes and
// the request fields. The test makes the bytes, writes them to a temporary file, puts that path
// into a copy of the request and sends it. A separate test sends a request with an empty key.
struct UploadCase {
    const char* name;
    // Made when the case runs: every process of this program registers the cases, and the one over
    // the size limit is 26 MB.
    std::function<std::string()> file_bytes;
    TranscriptionRequest request;
    int status;  // 200 when accepted
};

// GoogleTest picks this up by its signature; without it a failing row would be printed as raw
// bytes of the struct.
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

TranscriptionRequest good_request() { return {"whisper-1", "", "verbose_json", "it", ""}; }

std::vector<UploadCase> upload_cases() {
    // The inner lambda copies its three numbers, because it runs long after this call has
    // returned. 13200000 samples of 16 bits make 26.4 million bytes.
    auto silence = [](size_t samples, int channels, std::uint32_t rate) {
        return [=] { return testing::wav_bytes(std::vector<std::int64_t>(samples, 0), 16, channels, rate); };
    };
    TranscriptionRequest bad_model = good_request(), bad_language = good_request();
    bad_model.model = "whisper-9";
    bad_language.language = "italiano";
    return {
        {"Accepted", silence(16000, 1, 16000), good_request(), 200},
        {"WrongRate", silence(16000, 1, 44100), good_request(), 400},
        {"Stereo", silence(32000, 2, 16000), good_request(), 400},
        {"NotAWav", [] { return std::string(5000, 'x'); }, good_request(), 400},
        {"OverTheSizeLimit", silence(13200000, 1, 16000), good_request(), 413},
        {"UnknownModel", silence(16000, 1, 16000), bad_model, 404},
        {"LanguageNotIsoCode", silence(16000, 1, 16000), bad_language, 400},
    };
}

class FakeServiceUploads : public ::testing::TestWithParam<UploadCase> {};

TEST_P(FakeServiceUploads, ChecksTheUpload) {
    const UploadCase& c = GetParam();
    fakes::FakeOpenAIServer server;
    testing::TempDir dir;
    TranscriptionRequest request = c.request;
    request.file = dir / "call_x.wav";
    testing::write_bytes(request.file, c.file_bytes());
    OpenAIClientOptions options;
    // A refusal has to surface from the first request, without repeats.
    options.max_retries = 0;
    OpenAIClient client(server.api_key(), server.base_url(), options);
    if (c.status == 200) {
        EXPECT_EQ(client.create_transcription(request)["segments"].size(), 1u);
    } else {
        try {
            client.create_transcription(request);
            // FAIL returns from the test and throws nothing, so the handler below cannot swallow
            // it.
            FAIL() << "must be refused";
        } catch (const OpenAIError& e) {
            EXPECT_EQ(e.status(), c.status) << e.what();
        }
    }
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Fake, FakeServiceUploads, ::testing::ValuesIn(upload_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FakeService, RefusesARequestWithoutTheKey) {
    fakes::FakeOpenAIServer server;
    OpenAIClient client("", server.base_url(), OpenAIClientOptions{});
    try {
        client.list_models();
        FAIL() << "must be refused";
    } catch (const OpenAIError& e) {
        EXPECT_EQ(e.status(), 401);
    }
}

}  // namespace
}  // namespace quillora::recap
