/*
 * Checks that user_data_dir_from_environment puts the Quillora folder in APPDATA, or in HOME when
 * APPDATA gives no folder.
 */
#include "engine/common/user_folder.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_dir.h"

namespace quillora::common {
namespace {

struct FolderCase {
    std::optional<std::string> appdata;  // nothing: APPDATA unset
    std::string expected;
};

TEST(UserFolder, IsQuilloraInAppdataElseInTheHomeFolder) {
    const FolderCase cases[] = {
        {"/srv/roaming", "/srv/roaming/Quillora"},
        {std::nullopt, "/home/someone/Quillora"},
        {"", "/home/someone/Quillora"},
    };
    testing::ScopedEnv home("HOME", "/home/someone");
    for (const auto& c : cases) {
        // Made anew in each turn of the loop, so that one case's APPDATA does not reach the next;
        // HOME stays the same for all of them.
        testing::ScopedEnv appdata("APPDATA", c.appdata ? c.appdata->c_str() : nullptr);
        EXPECT_EQ(user_data_dir_from_environment(), std::filesystem::path(c.expected)) << c.appdata.value_or("(unset)");
    }
}

}  // namespace
}  // namespace quillora::common
