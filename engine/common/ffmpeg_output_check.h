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

// Whether ffmpeg, which ended with status 0, wrote output whole, judged by what marks a cut file:
// error_output, its own error output (the last few kilobytes are enough), must hold no line of a
// failed write ("No space left on device", "Error writing trailer", ...); a WAV must carry the header
// sizes that ffmpeg writes last, matching the file's size; any other file is read to its end by a
// probe with ffmpeg (the program at ffmpeg) that must meet no error. Never the input's timestamps:
// a browser's recording runs ahead of its samples, so its output is rightly shorter. Never throws.
OutputCheck check_ffmpeg_output(const std::filesystem::path& ffmpeg, const std::filesystem::path& output,
                                std::string_view error_output);

// The first line of error_output that tells of a failed write of the output, if any.
std::optional<std::string> write_error_line(std::string_view error_output);

// Whether a failed write into folder is best explained by a full disk: the error output says so, or
// the folder's file system has less than a megabyte left. Never throws.
bool disk_is_full(const std::filesystem::path& folder, std::string_view error_output);

}  // namespace quillora::common
