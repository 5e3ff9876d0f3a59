/*
 * Writes and reads whole files in binary mode, so the bytes a test stores come back unchanged.
 */
#include "tests/cloud/cloud_test_support.h"

#include <fstream>
#include <sstream>

namespace quillora::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
    // An output stream creates no folders, so missing parents are made first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace quillora::testing
