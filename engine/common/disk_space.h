#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quillora::common {

// Whether a write of about `bytes` into folder that failed with error_text failed for want of space:
// the text or the disk says the disk is full (ffmpeg_output_check.h), or the folder's file system has
// less than `bytes` left. Never throws.
bool failed_for_want_of_space(const std::filesystem::path& folder, std::uintmax_t bytes, std::string_view error_text);

}  // namespace quillora::common
