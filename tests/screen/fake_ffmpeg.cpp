/*
 * Installs the fake script in a temporary folder, puts that folder first on PATH and names the
 * file in which runs are recorded. The folder is the first member, since the paths and environment
 * values are built from it.
 */
#include "tests/screen/fake_ffmpeg.h"

#include <fstream>

namespace quillora::testing {

namespace {
std::string path_with(const std::filesystem::path& folder) { return folder.string() + ":/usr/bin:/bin"; }
}  // namespace

FakeFfmpeg::FakeFfmpeg()
    : path_(dir_ / "ffmpeg"),
      calls_file_(dir_ / "calls.txt"),
      path_env_("PATH", path_with(dir_.path()).c_str()),
      calls_env_("FAKE_FFMPEG_CALLS", calls_file_.c_str()) {
    std::filesystem::copy_file(std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/fakes/ffmpeg/ffmpeg", path_);
}

// Before the first run there may be no file to open, which gives an empty list.
std::vector<std::string> FakeFfmpeg::calls() const {
    std::vector<std::string> lines;
    std::ifstream in(calls_file_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace quillora::testing
