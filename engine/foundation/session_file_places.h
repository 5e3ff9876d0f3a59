#pragma once

#include <filesystem>
#include <vector>

#include "engine/common/session_timestamp.h"

namespace quillora::foundation {

// Every place where a session keeps files: the recordings folder given (its recordings, the
// extension's uploads, the raw screen videos, and the spools of calls not saved yet with what their
// merge needs; it holds the timestamps' lock files), then the recaps and transcripts folders, where a
// session may live on alone after its media were deleted.
std::vector<common::SessionFilePlace> session_file_places(const std::filesystem::path& recordings_dir);

}  // namespace quillora::foundation
