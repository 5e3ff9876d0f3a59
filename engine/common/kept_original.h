#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::common {

// An upload of the browser extension whose audio could not be converted is kept as it came, as
// recordings/recording_ext_<ts>.webm. The original lies there under that name from the moment its
// conversion begins, so that no crash loses it, but a conversion under way marks it in use
// (in_use_mark.h): only an original that nobody marks is a kept one, whose conversion failed or died
// with its process and which still needs converting.

inline constexpr std::string_view KEPT_ORIGINAL_PREFIX = "recording_ext_";
inline constexpr std::string_view KEPT_ORIGINAL_SUFFIX = ".webm";

std::filesystem::path kept_original_path(const std::filesystem::path& recordings_dir, const std::string& ts);

// Whether a file name has the form recording_ext_<ts>.webm.
bool is_kept_original_name(std::string_view name);

// Whether file is a kept original as above: it exists and no live conversion marks it. Never throws.
bool is_kept_original(const std::filesystem::path& file);

}  // namespace quillora::common
