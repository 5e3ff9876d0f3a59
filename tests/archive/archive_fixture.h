/*
 * Gives archive tests a clean set of folders and two helpers that put files there and read them
 * back. SetUp removes the three archive folders before each test, and write makes whichever folder
 * a file needs, so a folder exists only once a test has put something in it.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/paths.h"

namespace quillora::recap::testing {

// An empty archive in the test's own user folder; files are named relative to that folder.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto* dir : {&foundation::RECORDINGS_DIR, &foundation::RECAPS_DIR, &foundation::TRANSCRIPTS_DIR})
            std::filesystem::remove_all(*dir);
    }

    static std::filesystem::path at(const std::string& relative) { return foundation::USER_DATA_DIR / relative; }

    static void write(const std::string& relative, const std::string& content = "x") {
        // Binary mode on both sides keeps line ends and odd bytes exactly as given; the temporary
        // stream closes at the end of its statement, so the file is complete when write returns.
        std::filesystem::create_directories(at(relative).parent_path());
        std::ofstream(at(relative), std::ios::binary) << content;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace quillora::recap::testing
