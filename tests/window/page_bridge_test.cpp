// The page's calls as the window hands them over: answered from a thread of their own, failures as
// {message, name, stack} and in the log, unknown names never answered, calls without the run's token
// refused.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/page_bridge.h"
#include "tests/support/log_watch.h"
#include "tests/window/recording_operations.h"

namespace quillora::app {
namespace {

using Json = nlohmann::ordered_json;

// Plays the window's side of one call. The bridge may answer from another thread while the test
// waits, so the mutex guards the count, the outcome and the JSON; the message is set once in the
// constructor and read without the lock.
class FakeCall : public platform::BridgeCall {
public:
    explicit FakeCall(std::string message) : message_(std::move(message)) {}
    const std::string& message() const override { return message_; }
    void resolve(const std::string& json) override { answer(true, json); }
    void reject(const std::string& json) override { answer(false, json); }

    // (resolved, json) once answered within the limit, else none.
    std::optional<std::pair<bool, Json>> wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        // The predicate also covers an answer that came before the wait began, and wakeups without
        // an answer.
        changed_.wait_for(lock, limit, [&] { return answers_ > 0; });
        if (answers_ == 0) return std::nullopt;
        // Parsing throws on text that is no JSON, so a malformed answer fails the test here.
        return std::make_pair(resolved_, Json::parse(json_));
    }
    int answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void answer(bool resolved, const std::string& json) {
        std::lock_guard lock(mutex_);
        // A count instead of a flag lets a test tell no answer, one answer and repeated answers
        // apart; a later answer replaces the earlier one's content.
        ++answers_;
        resolved_ = resolved;
        json_ = json;
        changed_.notify_all();
    }
    std::string message_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;
    bool resolved_ = false;
    std::string json_;
};

// The run's token, as the page's script holds it.
std::string token_of(const PageBridge& bridge) {
    const std::string script = bridge.user_script("http://127.0.0.1:42001");
    const std::string marker = "const token = \"";
    // Moved past the marker, so that the next quote found is the one that closes the token.
    const auto start = script.find(marker) + marker.size();
    return script.substr(start, script.find('"', start) - start);
}

// The declaration order matters: the Api is built on the controller and the bridge on the Api, and
// they are destroyed in reverse.
struct PageBridgeCalls : ::testing::Test {
    testing::RecordingOperations controller;
    Api api{controller};
    PageBridge bridge{api};

    std::string token() { return token_of(bridge); }
    std::shared_ptr<FakeCall> post(const Json& message) {
        // Shared ownership lets the test go on waiting for the call after handle has returned.
        auto call = std::make_shared<FakeCall>(message.dump());
        bridge.handle(call);
        return call;
    }
};

TEST_F(PageBridgeCalls, ScriptOffersEachMethodWithItsParametersAndDefaults) {
    const std::string script = bridge.user_script("http://127.0.0.1:42001");
    for (const char* signature :
         {"state: function ()", "start: function (mic, video, monitor)",
          "sessions: function (query = \"\", only_without_recap = false)", "test_api_key: function (key = \"\")",
          "save_recap: function (ts, title, body)", "location.origin !== \"http://127.0.0.1:42001\""})
        EXPECT_NE(script.find(signature), std::string::npos) << signature;
    // The name must appear nowhere in the script, so the page is offered no such method; another
    // test posts it by hand.
    EXPECT_EQ(script.find("_ctl"), std::string::npos);
}

TEST_F(PageBridgeCalls, AnswersAndFailuresReachThePage) {
    controller.answers["snapshot"] = Json{{"phase", "idle"}};
    const auto ok = post({{"token", token()}, {"method", "state"}, {"args", Json::array()}})->wait();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->first);
    EXPECT_EQ(ok->second, (Json{{"phase", "idle"}}));

    // The answer "throw" makes the controller fail with "devices failed" instead of returning a
    // value.
    controller.answers["devices"] = "throw";
    // Opened before the call is posted, so that the error line falls within the watch.
    testing::LogWatch log;
    const auto failed = post({{"token", token()}, {"method", "devices"}, {"args", Json::array()}})->wait();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->first);
    EXPECT_EQ(failed->second["message"], "devices failed");
    EXPECT_EQ(failed->second["name"], "std::runtime_error");
    EXPECT_NE(failed->second["stack"].get<std::string>().find("std::runtime_error: devices failed"), std::string::npos);
    // ordered_json keeps the order of insertion, so this comparison fixes the order of the keys as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : failed->second.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"message", "name", "stack"}));
    EXPECT_TRUE(log.contains("[ERROR] Error while calling the bridge method devices")) << log.text();

    // decide gets an empty argument list, so the call fails on its arguments and still reaches the
    // page as a rejection.
    const auto bad = post({{"token", token()}, {"method", "decide"}, {"args", Json::array()}})->wait();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->second["name"], "quillora::app::BridgeArgumentError");
}

TEST_F(PageBridgeCalls, AnAnswerThatIsNoJsonFailsTheCall) {
    // These bytes are not valid UTF-8. The controller returns them normally; nlohmann's type_error
    // arises only when the answer is turned into JSON text, and that late failure must reject the
    // call too.
    controller.answers["settings"] = std::string("\xff\xfe bad");
    const auto answer = post({{"token", token()}, {"method", "settings"}, {"args", Json::array()}})->wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_NE(answer->second["name"].get<std::string>().find("type_error"), std::string::npos);
}

TEST_F(PageBridgeCalls, UnknownNamesAreLoggedAndNeverAnswered) {
    testing::LogWatch log;
    const auto call = post({{"token", token()}, {"method", "_ctl"}, {"args", Json::array()}});
    // A known method posted second gives the test something to wait for. Its answer marks when the
    // first call's count is read, which spares waiting out a 30 second limit for an answer that
    // must not come.
    const auto probe = post({{"token", token()}, {"method", "ack"}, {"args", Json::array()}});
    ASSERT_TRUE(probe->wait());
    EXPECT_EQ(call->answers(), 0);
    EXPECT_TRUE(log.contains("[ERROR] Bridge call of an unknown method: \"_ctl\"")) << log.text();
}

TEST_F(PageBridgeCalls, CallsWithoutTheRunsTokenAreRefused) {
    // One message lacks the token, one carries a wrong one, and the last is valid JSON but a
    // string instead of an object.
    for (const Json& message : {Json{{"method", "state"}, {"args", Json::array()}},
                               Json{{"token", "guess"}, {"method", "state"}, {"args", Json::array()}},
                               Json("state")}) {
        SCOPED_TRACE(message.dump());
        const auto answer = post(message)->wait();
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->first);
        EXPECT_EQ(answer->second["name"], "PermissionError");
    }
    auto garbage = std::make_shared<FakeCall>("{not json");
    bridge.handle(garbage);
    // Text that cannot be parsed must still be answered; which way is left open here.
    EXPECT_TRUE(garbage->wait());
    // Checked after all four messages: a refusal has to come before any operation reaches the
    // controller.
    EXPECT_TRUE(controller.calls().empty());
}

TEST_F(PageBridgeCalls, ACallWhoseThreadCannotStartFailsAtOnce) {
    // The second argument replaces how the bridge starts a thread. This one throws the error that
    // std::thread gives when the system has no thread to spare.
    PageBridge starved(api, [](std::string, std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    });
    testing::LogWatch log;
    // The token is read from the bridge that will check it, not from the fixture's own bridge.
    auto call = std::make_shared<FakeCall>(Json{{"token", token_of(starved)}, {"method", "state"}, {"args", Json::array()}}.dump());
    starved.handle(call);
    EXPECT_EQ(call->answers(), 1);  // answered before handle returns, not left waiting
    const auto answer = call->wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second["name"], "std::system_error");
    EXPECT_NE(answer->second["message"].get<std::string>().find("thread"), std::string::npos);
    EXPECT_TRUE(log.contains("[ERROR] Error while calling the bridge method state")) << log.text();
    // The function was never run, so the method must not have been carried out on the calling
    // thread instead.
    EXPECT_TRUE(controller.calls().empty());
}

}  // namespace
}  // namespace quillora::app
