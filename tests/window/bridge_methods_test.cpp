// The bridge's methods as the page calls them: argument count, defaults and the four conversions,
// checked on what reaches the controller.
#include <gtest/gtest.h>

#include "app/api.h"
#include "app/bridge_arguments.h"
#include "tests/window/recording_operations.h"

namespace quillora::app {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordingOperations;

struct BridgeMethods : ::testing::Test {
    RecordingOperations controller;
    Api api{controller};

    Json call(const std::string& name, const Json& args) {
        const Api::Method* method = Api::find_method(name);
        if (method == nullptr) throw std::logic_error("no method " + name);
        return api.call(*method, args);
    }
    // The arguments the one controller call received.
    Json received(const std::string& op) {
        const auto calls = controller.calls();
        if (calls.size() != 1 || calls[0].op != op) return "no single call of " + op;
        return calls[0].args;
    }
};

TEST_F(BridgeMethods, OfferTheTwentySixMethodsInOrder) {
    std::vector<std::string> names;
    for (const auto& m : Api::methods()) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "state", "devices", "start", "pause", "stop", "decide", "ack", "retry_save", "sessions", "session",
                         "generate_recap", "save_recap", "restore_recap", "delete_session", "free_space",
                         "archive_size", "open_media", "open_folder", "open_link", "copy_text", "save_recap_file",
                         "settings", "save_settings", "save_api_key", "test_api_key", "test_cloud"}));
}

TEST_F(BridgeMethods, StartConvertsVideoAndMonitor) {
    const struct {
        Json video, monitor;
        bool want_video;
        long long want_monitor;
    } cases[] = {
        {0, 0, false, 1},         {nullptr, nullptr, false, 1}, {"", false, false, 1}, {"false", "", true, 1},
        {"0", 2.9, true, 2},      {1, "3", true, 3},            {true, " 4 ", true, 4}, {Json::array(), true, false, 1},
        {Json::object(), -2.7, false, -2}, {"x", "+7", true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video.dump() + " " + c.monitor.dump());
        RecordingOperations fresh;
        Api api2(fresh);
        api2.call(*Api::find_method("start"), Json::array({5, c.video, c.monitor}));
        ASSERT_EQ(fresh.calls().size(), 1u);
        EXPECT_EQ(fresh.calls()[0].args, Json::array({5, c.want_video, c.want_monitor}));
    }
}

TEST_F(BridgeMethods, StartFailsBeforeTheControllerOnAMonitorThatIsNoWholeNumber) {
    for (const Json& monitor : {Json("abc"), Json("2.5"), Json(1e300), Json(-1e30), Json::array({1}),
                               Json{{"n", 1}}, Json("99999999999999999999")}) {
        SCOPED_TRACE(monitor.dump());
        EXPECT_THROW(call("start", Json::array({nullptr, true, monitor})), BridgeArgumentError);
    }
    EXPECT_TRUE(controller.calls().empty());
}

TEST_F(BridgeMethods, SessionsFillsDefaultsAndConvertsTheFilter) {
    call("sessions", Json::array());
    EXPECT_EQ(received("sessions"), Json::array({"", false}));
    RecordingOperations other;
    Api(other).call(*Api::find_method("sessions"), Json::array({"", 1}));
    EXPECT_EQ(other.calls().at(0).args, Json::array({"", true}));
}

TEST_F(BridgeMethods, SaveRecapTakesTitleAndBodyAsText) {
    const struct {
        Json title, body;
        std::string want_title, want_body;
    } cases[] = {
        {nullptr, nullptr, "", ""},
        {"Titolo", "Riga 1\nRiga 2", "Titolo", "Riga 1\nRiga 2"},
        {12, Json::array({1, "a"}), "12", R"([1,"a"])"},
        {false, 0, "", ""},
        {true, 1.5, "true", "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.dump() + " " + c.body.dump());
        RecordingOperations fresh;
        Api(fresh).call(*Api::find_method("save_recap"), Json::array({"20260101_101010", c.title, c.body}));
        EXPECT_EQ(fresh.calls().at(0).args, Json::array({"20260101_101010", c.want_title, c.want_body}));
    }
}

TEST_F(BridgeMethods, MapArgumentsBecomeEmptyMapsWhenFalse) {
    const struct {
        std::string method;
        Json given, want;
    } cases[] = {
        {"save_settings", nullptr, Json::object()},
        {"save_settings", Json{{"language", "en"}}, Json{{"language", "en"}}},
        {"save_settings", "not a map", "not a map"},
        {"test_cloud", 0, Json::object()},
        {"test_cloud", Json::array(), Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.given.dump());
        RecordingOperations fresh;
        Api(fresh).call(*Api::find_method(c.method), Json::array({c.given}));
        EXPECT_EQ(fresh.calls().at(0).args, Json::array({c.want}));
    }
}

TEST_F(BridgeMethods, AckAnswersTrueWhateverTheController) {
    EXPECT_EQ(call("ack", Json::array()), Json(true));
    EXPECT_EQ(controller.calls().at(0).op, "ack");
}

TEST_F(BridgeMethods, AnswersPassUnchanged) {
    controller.answers["session_detail"] = nullptr;
    controller.answers["archive_size"] = 12345678901;
    EXPECT_EQ(call("session", Json::array({"19990101_000000"})), Json());
    EXPECT_EQ(call("archive_size", Json::array()), Json(12345678901));
    EXPECT_EQ(call("test_api_key", Json::array()), (Json{{"ok", true}}));
    EXPECT_EQ(controller.calls().back().args, Json::array({""}));
}

TEST_F(BridgeMethods, WrongArgumentCountsFailWithoutCallingTheController) {
    const struct {
        std::string method;
        Json args;
    } cases[] = {
        {"decide", Json::array()},      {"state", Json::array({1})},     {"sessions", Json::array({"a", true, 3})},
        {"save_recap", Json::array({"ts", "t"})}, {"start", Json::array({1, 2})}, {"decide", "recap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.args.dump());
        EXPECT_THROW(call(c.method, c.args), BridgeArgumentError);
    }
    EXPECT_TRUE(controller.calls().empty());
}

}  // namespace
}  // namespace quillora::app
