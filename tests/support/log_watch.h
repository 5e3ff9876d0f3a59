/*
 * Notes the length of the log when made and later reads the file from that offset, so what was
 * written before is left out.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "engine/foundation/log.h"

namespace quillora::testing {

// What the program log gained since the watch was made.
class LogWatch {
public:
    LogWatch() : start_(size()) {}
    std::string text() const {
        std::ifstream in(foundation::log_file_path(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start_));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    static std::uintmax_t size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size(foundation::log_file_path(), ec);
        // A log that does not exist yet counts as empty, so all that is written to it later is
        // new.
        return ec ? 0 : n;
    }
    std::uintmax_t start_;
};

}  // namespace quillora::testing
