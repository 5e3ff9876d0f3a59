#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::common {

// ffmpeg may end with status 0 although it could not write the end of its output (on a full disk it
// only reports "Error writing trailer"), leaving an empty or cut file. So an output of ffmpeg counts
// only once checked here.

struct OutputCheck {
    bool complete = false;
    std::string problem;  // why it is not, for the log; empty when complete
};

// Whether ffmpeg wrote output whole. A WAV must have the header sizes that ffmpeg writes last,
// matching the file, and hold the length that ffmpeg reported ("time=") in error_output, its own
// error output (the last few kilobytes are enough). Any other file is read to its end by a probe
// with ffmpeg (the program at ffmpeg) that must meet no error. Never throws.
OutputCheck check_ffmpeg_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& output,
                                std::string_view error_output);

// The output length in seconds of ffmpeg's last progress figure ("time=00:01:02.50"), if any.
std::optional<double> reported_output_seconds(std::string_view error_output);

// Whether a failed write into folder is best explained by a full disk: the error output says so, or
// the folder's file system has less than a megabyte left. Never throws.
bool disk_is_full(const std::filesystem::path& folder, std::string_view error_output);

}  // namespace quillora::common
