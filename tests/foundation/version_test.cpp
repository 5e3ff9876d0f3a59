/*
 * Writes each sample version.txt into a fresh temporary folder, points APP_DIR at it and checks
 * what _read_app_version returns, so every call must read the file anew.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "engine/foundation/paths.h"
#include "tests/support/temp_dir.h"

namespace quillora::foundation {
namespace {

struct VersionCase {
    std::optional<std::string> file;  // nothing: no version.txt
    const char* version;
};

TEST(AppVersion, FirstLineOfVersionFileTrimmedElseTheBuiltInOne) {
    const VersionCase cases[] = {
        {"3.6.1\n", "3.6.1"},
        {"  \t3.7 \nignored\n", "3.7"},
        {"4.0", "4.0"},
        {"\xEF\xBB\xBF" "4.1\r\n", "4.1"},
        {"\n3.9\n", "3.5"},
        {"   \n", "3.5"},
        {"", "3.5"},
        {"\xFF\xFE" "5\n", "3.5"},
        {std::nullopt, "3.5"},
    };
    // APP_DIR is global, so it is put back after the loop; EXPECT_EQ does not return early, so a
    // failed case still reaches that line.
    const auto saved = APP_DIR;
    for (const auto& c : cases) {
        testing::TempDir folder;
        APP_DIR = folder.path();
        // Binary mode keeps "\r\n" and odd bytes as given, and the temporary stream closes at the
        // end of the statement, before the read.
        if (c.file) std::ofstream(folder / "version.txt", std::ios::binary) << *c.file;
        EXPECT_EQ(_read_app_version(), c.version) << (c.file ? *c.file : "(no file)");
    }
    APP_DIR = saved;
}

}  // namespace
}  // namespace quillora::foundation
