/*
 * Puts the timestamp check ahead of recap::find_session, so session_detail and session_files can
 * pass their ts on unchecked.
 */
#include "controller/archive_lookup.h"

#include "engine/common/session_timestamp.h"

namespace quillora::controller {

std::optional<recap::SessionFiles> find_archived_session(const std::string& ts) {
    if (!common::is_safe_session_timestamp(ts)) return std::nullopt;
    return recap::find_session(ts);
}

}  // namespace quillora::controller
