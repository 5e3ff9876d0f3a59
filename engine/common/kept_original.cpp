/*
 * Builds and recognises the names of kept uploads; is_kept_original asks only about the lock, so
 * the name needs its own check.
 */
#include "engine/common/kept_original.h"

#include "engine/common/in_use_mark.h"

namespace quillora::common {

std::filesystem::path kept_original_path(const std::filesystem::path& recordings_dir, const std::string& ts) {
    return recordings_dir / (std::string(KEPT_ORIGINAL_PREFIX) + ts + std::string(KEPT_ORIGINAL_SUFFIX));
}

bool is_kept_original_name(std::string_view name) {
    // Strictly longer, so "recording_ext_.webm" fails and "recording_ext_1.webm" passes.
    return name.size() > KEPT_ORIGINAL_PREFIX.size() + KEPT_ORIGINAL_SUFFIX.size() &&
           name.starts_with(KEPT_ORIGINAL_PREFIX) && name.ends_with(KEPT_ORIGINAL_SUFFIX);
}

bool is_kept_original(const std::filesystem::path& file) { return is_abandoned(file); }

}  // namespace quillora::common
