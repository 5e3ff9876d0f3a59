// Storing the user's key and the cost estimate.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/secrets.h"
#include "engine/recap/openai_client.h"
#include "engine/recap/openai_key.h"
#include "engine/recap/recap_cost.h"
#include "tests/support/temp_dir.h"

namespace quillora::recap {
namespace {

std::filesystem::path env_file() { return foundation::USER_DATA_DIR / ".env"; }

TEST(SaveOpenAIKey, WritesOneProtectedLineAndServesThisProcess) {
    std::ofstream(env_file()) << "FOO=1\nBAR=2\nOPENAI_API_KEY=old\n";
    // With the variable unset, a client made later can get its key from nowhere but the save.
    testing::ScopedEnv unset("OPENAI_API_KEY", nullptr);

    auto [ok, error] = save_openai_api_key("sk-proj-new-key");
    ASSERT_TRUE(ok) << error.value_or("");
    EXPECT_FALSE(error.has_value());

    std::string text = common::read_text_file(env_file().string());
    ASSERT_EQ(text.rfind("OPENAI_API_KEY=", 0), 0u) << text;
    ASSERT_EQ(text.back(), '\n');
    // "OPENAI_API_KEY=" has 15 characters and the line break is one more, hence 16: a text of 40
    // characters leaves 24.
    std::string stored = text.substr(15, text.size() - 16);
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line";
    EXPECT_EQ(stored.find("sk-proj-new-key"), std::string::npos);
    EXPECT_EQ(foundation::_unprotect_secret(stored), "sk-proj-new-key");

    struct stat info{};
    ASSERT_EQ(stat(env_file().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto client = openai_client();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->api_key(), "sk-proj-new-key");
    EXPECT_EQ(current_openai_api_key(), "sk-proj-new-key");
    // Kept in memory, not in the environment that other threads read and children inherit.
    EXPECT_EQ(std::getenv("OPENAI_API_KEY"), nullptr);
}

TEST(SaveOpenAIKey, FailureLeavesTheEnvironmentAlone) {
    testing::ScopedEnv previous("OPENAI_API_KEY", "sk-previous");
    // A directory stands where the file should go, and a file cannot be renamed over a directory.
    std::filesystem::create_directories(env_file() / "blocked");  // .env cannot be replaced

    auto [ok, error] = save_openai_api_key("sk-proj-new-key");
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(error->find("sk-proj-new-key"), std::string::npos);
    EXPECT_EQ(openai_client()->api_key(), "sk-previous");
}

TEST(EstimateRecapCost, RoundsToTheCentWithTiesToEven) {
    // The figures fit 0.03 plus 0.006 per minute: 3600 s give 0.36 + 0.03 = 0.39, and 125 s give
    // 0.0425, listed as 0.04.
    const std::vector<std::pair<double, double>> cases = {
        {0, 0.03}, {30, 0.03}, {60, 0.04}, {125, 0.04}, {600, 0.09},
        {3600, 0.39}, {5400, 0.57}, {36000, 3.63},
    };
    for (auto [seconds, dollars] : cases) EXPECT_DOUBLE_EQ(estimate_recap_cost_usd(seconds), dollars) << seconds;
}

}  // namespace
}  // namespace quillora::recap
