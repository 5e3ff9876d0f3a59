// The OpenAI client against the fake service: key and address, retries, error texts.
#include <gtest/gtest.h>

#include "engine/recap/openai_client.h"
#include "tests/fakes/openai/fake_openai_server.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {
namespace {

using fakes::FakeAnswer;
using fakes::FakeOpenAIServer;

// Drives the client against scripted answers of the fake server and counts the requests that
// arrive, which shows whether a failure was repeated or taken as final. Answers queued with
// queue_chat are used up first, then the server falls back to a success. The options built here
// keep the pauses between attempts at 1 to 4 ms, so that tests with retries stay fast. The factory
// tests need no server: they set environment variables and look at the client that results.
OpenAIClientOptions quick(int retries) {
    OpenAIClientOptions options;
    options.max_retries = retries;
    options.initial_backoff = std::chrono::milliseconds(1);
    options.max_backoff = std::chrono::milliseconds(4);
    return options;
}

// The extra pair of braces makes "messages" an array with one object in it; without it the two
// pairs would themselves become the object.
nlohmann::ordered_json chat_request() {
    return {{"model", "gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "ciao"}}}}};
}

TEST(OpenAIClientFactory, NoClientWithoutAKey) {
    // The cast gives all three values one type, which the loop needs to deduce its list. A null
    // pointer stands for an unset variable.
    for (const char* value : {(const char*)nullptr, "", "   \t "}) {
        testing::ScopedEnv key("OPENAI_API_KEY", value);
        EXPECT_EQ(openai_client(), nullptr) << (value ? value : "(unset)");
    }
}

// Blanks and the line break around the key are dropped. The inner block ends the first address
// setting before the second begins, so the two do not overlap.
TEST(OpenAIClientFactory, KeyIsTrimmedAndAddressComesFromTheEnvironment) {
    testing::ScopedEnv key("OPENAI_API_KEY", "  sk-abc  \n");
    {
        testing::ScopedEnv url("OPENAI_BASE_URL", nullptr);
        auto client = openai_client();
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->api_key(), "sk-abc");
        EXPECT_EQ(client->base_url(), "https://api.openai.com/v1");
    }
    testing::ScopedEnv url("OPENAI_BASE_URL", "http://127.0.0.1:9/v1/");
    // The slash at the end of the configured address is removed.
    EXPECT_EQ(openai_client()->base_url(), "http://127.0.0.1:9/v1");
}

TEST(OpenAIClient, ListsModelsWithTheBearerKey) {
    FakeOpenAIServer server;
    OpenAIClient client(server.api_key(), server.base_url(), quick(0));
    auto models = client.list_models();
    ASSERT_TRUE(models["data"].is_array());
    EXPECT_EQ(models["data"][0]["id"], "whisper-1");
}

// Two retries are allowed here, so the single request counted at the end shows that the client
// chose not to use them.
TEST(OpenAIClient, RefusedKeyGivesTheServiceMessageButNeverTheKey) {
    FakeOpenAIServer server;
    const std::string wrong_key = "sk-wrong-key-that-must-not-leak";
    OpenAIClient client(wrong_key, server.base_url(), quick(2));
    try {
        client.list_models();
        FAIL() << "a refused key must throw";
    } catch (const OpenAIError& e) {
        EXPECT_EQ(e.status(), 401);
        std::string what = e.what();
        EXPECT_NE(what.find("Error code: 401 - Incorrect API key provided"), std::string::npos) << what;
        EXPECT_EQ(what.find(wrong_key), std::string::npos) << what;
    }
    EXPECT_EQ(server.requests(), 1);  // 401 is final
}

struct RetryCase {
    const char* name;
    std::vector<int> statuses;  // answers before the default success
    int max_retries;
    bool succeeds;
    // Counts the first attempt too: two retries used up make three requests.
    int requests;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class OpenAIClientRetry : public ::testing::TestWithParam<RetryCase> {};

// A row that succeeds uses up its scripted failures and then meets the default answer. A row that
// fails must report the last failure it received, not the first.
TEST_P(OpenAIClientRetry, RepeatsOnlyPassingFailures) {
    const RetryCase& c = GetParam();
    FakeOpenAIServer server;
    for (int status : c.statuses) server.queue_chat(FakeAnswer::error(status, "scripted failure"));
    OpenAIClient client(server.api_key(), server.base_url(), quick(c.max_retries));
    if (c.succeeds) {
        EXPECT_TRUE(client.create_chat_completion(chat_request()).contains("choices"));
    } else {
        try {
            client.create_chat_completion(chat_request());
            FAIL() << "must throw";
        } catch (const OpenAIError& e) {
            // The last request made got the answer at index requests - 1: with three requests that
            // is index 2, with one request index 0.
            EXPECT_EQ(e.status(), c.statuses[c.requests - 1]);
            EXPECT_NE(std::string(e.what()).find("scripted failure"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(server.requests(), c.requests);
}

// Statuses 408, 409, 429, 500 and 503 are tried again, while 400 and 404 end the call at once. The
// 502 row allows no retry, so one request is made.
INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenAIClientRetry,
    ::testing::Values(RetryCase{"ServerErrorsThenSuccess", {500, 503}, 2, true, 3},
                      RetryCase{"RateLimitOutlastsRetries", {429, 429, 429}, 2, false, 3},
                      RetryCase{"TimeoutAndConflictRepeat", {408, 409}, 2, true, 3},
                      RetryCase{"BadRequestIsFinal", {400}, 2, false, 1},
                      RetryCase{"NotFoundIsFinal", {404}, 2, false, 1},
                      RetryCase{"NoRetriesWanted", {502}, 0, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that cannot be used is not asked for again, even with two retries left.
TEST(OpenAIClient, MalformedAnswerFails) {
    FakeOpenAIServer server;
    server.queue_chat(FakeAnswer::malformed());
    OpenAIClient client(server.api_key(), server.base_url(), quick(2));
    EXPECT_THROW(client.create_chat_completion(chat_request()), OpenAIError);
    EXPECT_EQ(server.requests(), 1);
}

// The first request hangs until the 300 ms limit of the client ends it; the retry then gets the
// default answer, which makes two requests.
TEST(OpenAIClient, HangingServiceTimesOutAndIsRetried) {
    FakeOpenAIServer server;
    server.queue_chat(FakeAnswer::hang());
    OpenAIClientOptions options = quick(1);
    options.answer_timeout = std::chrono::milliseconds(300);
    OpenAIClient client(server.api_key(), server.base_url(), options);
    EXPECT_TRUE(client.create_chat_completion(chat_request()).contains("choices"));
    EXPECT_EQ(server.requests(), 2);
}

TEST(OpenAIClient, UnreachableServiceIsAConnectionError) {
    OpenAIClient client("sk-key", "http://127.0.0.1:1/v1", quick(1));
    try {
        client.list_models();
        FAIL() << "must throw";
    } catch (const OpenAIError& e) {
        // Status 0 means that no HTTP answer came at all. The next check is a prefix test, so
        // details may follow the fixed words.
        EXPECT_EQ(e.status(), 0);
        EXPECT_EQ(std::string(e.what()).rfind("Connection error.", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace quillora::recap
