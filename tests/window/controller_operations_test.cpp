// The bridge's hand-over to the session controller: numbers from the page are checked against the
// controller's int parameters before any conversion; the archive and settings operations reach the
// controller with the page's values turned into the texts and maps it takes.
#include <gtest/gtest.h>

#include "app/bridge_arguments.h"
#include "app/controller_operations.h"
#include "engine/foundation/ui_strings.h"
#include "tests/archive/archive_fixture.h"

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

class ControllerArchiveOperations : public recap::testing::ArchiveTest {
protected:
    static constexpr const char* WITH_RECAP = "20250102_093000";
    static constexpr const char* WITHOUT_RECAP = "20250103_100000";

    void SetUp() override {
        ArchiveTest::SetUp();
        write(std::string("recordings/call_") + WITH_RECAP + ".wav", "RIFF");
        write(std::string("recaps/recap_") + WITH_RECAP + ".txt", "--- TITOLO ---\nBudget\n\n--- IN BREVE ---\nApprovato.\n");
        write(std::string("transcripts/transcript_") + WITH_RECAP + ".txt", "si parla del preventivo\n");
        write(std::string("recordings/call_") + WITHOUT_RECAP + ".wav", "RIFF....");
    }

    static std::vector<std::string> listed(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.at("ts").get<std::string>());
        return out;
    }

    controller::Controller ctl;
    ControllerOperations ops{ctl};
};

TEST_F(ControllerArchiveOperations, QueriesTakeTheSearchTextAndTimestampsAsThePageGivesThem) {
    using List = std::vector<std::string>;
    EXPECT_EQ(listed(ops.sessions(nullptr, false)), (List{WITHOUT_RECAP, WITH_RECAP}));
    EXPECT_EQ(listed(ops.sessions("PREVENTIVO", false)), List{WITH_RECAP});
    EXPECT_EQ(listed(ops.sessions("", true)), List{WITHOUT_RECAP});
    EXPECT_THROW(ops.sessions(5, false), BridgeArgumentError);

    EXPECT_EQ(ops.session_detail(WITH_RECAP)["title"], "Budget");
    for (const Json& unknown : {Json("20990101_000000"), Json(nullptr), Json(20250102), Json("../recaps")}) {
        SCOPED_TRACE(unknown.dump());
        EXPECT_TRUE(ops.session_detail(unknown).is_null());
        EXPECT_EQ(ops.generate_recap(unknown), Json({{"ok", false}, {"error", foundation::S("err_wav_read")}}));
    }
    const Json files = ops.session_files(WITHOUT_RECAP);
    EXPECT_EQ(files["wav"], (foundation::RECORDINGS_DIR / (std::string("call_") + WITHOUT_RECAP + ".wav")).string());
    EXPECT_TRUE(files["recap"].is_null());
    EXPECT_EQ(ops.archive_size(), Json(4 + 8 + std::string("--- TITOLO ---\nBudget\n\n--- IN BREVE ---\nApprovato.\n").size() +
                                       std::string("si parla del preventivo\n").size()));
}

TEST_F(ControllerArchiveOperations, EditsReachTheArchive) {
    EXPECT_EQ(ops.save_recap(WITH_RECAP, "", ""), Json({{"ok", false}, {"error", foundation::S("err_recap_empty")}}));
    EXPECT_EQ(ops.save_recap(WITHOUT_RECAP, "T", "B"), Json({{"ok", false}, {"error", foundation::S("no_recap_to_save")}}));
    EXPECT_EQ(ops.save_recap(WITH_RECAP, "Nuovo titolo", "Testo nuovo")["ok"], true);
    EXPECT_EQ(ops.session_detail(WITH_RECAP)["title"], "Nuovo titolo");
    EXPECT_EQ(ops.restore_recap(WITH_RECAP)["ok"], true);
    EXPECT_EQ(ops.session_detail(WITH_RECAP)["title"], "Budget");

    const Json freed = ops.free_space();
    EXPECT_EQ(freed["ok"], true);
    EXPECT_EQ(freed["files"], 2);
    EXPECT_EQ(freed["bytes"], 12);
    EXPECT_EQ(ops.delete_session(WITH_RECAP)["ok"], true);
    EXPECT_TRUE(ops.session_detail(WITH_RECAP).is_null());
}

TEST_F(ControllerArchiveOperations, SettingsOperationsTakeMapsAndKeys) {
    EXPECT_TRUE(ops.settings()["extension_dir"].is_string());
    EXPECT_EQ(ops.save_settings(Json::object()), Json({{"ok", true}}));
    EXPECT_THROW(ops.save_settings("italiano"), std::invalid_argument);
    EXPECT_EQ(ops.save_settings({{"model", "gpt-4o-mini"}})["ok"], true);
    EXPECT_EQ(ops.settings()["model"], "gpt-4o-mini");

    EXPECT_THROW(ops.save_api_key(42), BridgeArgumentError);
    EXPECT_THROW(ops.test_api_key(Json::array()), BridgeArgumentError);
    EXPECT_EQ(ops.save_api_key("not-a-key")["ok"], false);
    EXPECT_EQ(ops.test_api_key(nullptr), Json({{"ok", false}, {"error", foundation::S("err_no_key")}}));
    const Json not_a_form = ops.test_cloud("https://dav.example");
    EXPECT_EQ(not_a_form["ok"], false);
    EXPECT_EQ(not_a_form["error"], "the WebDAV form must be a map");
}

}  // namespace
}  // namespace quillora::app
