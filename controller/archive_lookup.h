#pragma once

#include <optional>
#include <string>

#include "engine/recap/archive_listing.h"

namespace quillora::controller {

// The archived session whose timestamp is exactly ts, from a fresh listing; none for a ts that names
// no session, and for one from outside that could name a file beyond the archive folders (nothing
// is read for it). Throws when a folder cannot be read.
std::optional<recap::SessionFiles> find_archived_session(const std::string& ts);

}  // namespace quillora::controller
