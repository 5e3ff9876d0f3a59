#include "tests/cloud/cloud_test_support.h"

#include <fstream>
#include <sstream>

#include "engine/foundation/log.h"

namespace quillora::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

LogWatch::LogWatch() {
    std::error_code ec;
    start_ = fs::file_size(foundation::log_file_path(), ec);
}

std::string LogWatch::text() const { return read_file(foundation::log_file_path()).substr(start_); }

}  // namespace quillora::testing
