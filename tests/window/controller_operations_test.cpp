// The bridge's hand-over to the session controller: numbers from the page are checked against the
// controller's int parameters before any conversion.
#include <gtest/gtest.h>

#include "app/bridge_arguments.h"
#include "app/controller_operations.h"

namespace quillora::app {
namespace {

using Json = nlohmann::ordered_json;

TEST(ControllerOperations, StartChecksMicrophoneAndMonitorBeforeTheController) {
    // No OpenAI key in a test's environment: `start` refuses before it touches a device.
    controller::Controller ctl;
    ControllerOperations ops(ctl);
    const struct {
        Json mic;
        long long monitor;
    } refused[] = {
        {"1", 1}, {1.5, 1}, {true, 1}, {Json::array({1}), 1}, {Json(4294967296LL), 1},
        {Json(18446744073709551615ULL), 1}, {nullptr, 4294967296LL}, {nullptr, -4294967296LL},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.mic.dump() + " " + std::to_string(c.monitor));
        EXPECT_THROW(ops.start(c.mic, false, c.monitor), BridgeArgumentError);
    }
    const Json answer = ops.start(2, false, 1);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].is_string());
    EXPECT_EQ(ops.start(nullptr, true, 3)["ok"], false);
    EXPECT_FALSE(ops.busy());
    EXPECT_EQ(ops.decide("maybe"), Json::parse(R"({"ok":false})"));
    EXPECT_EQ(ops.decide(Json::array({"recap"})), Json::parse(R"({"ok":false})"));
    EXPECT_EQ(ops.snapshot()["phase"], "idle");
}

}  // namespace
}  // namespace quillora::app
