/*
 * Keeps the latest state per session in a locked map of shared, unchanging records, and turns a
 * record into JSON.
 */
#include "backend/status_store.h"

namespace quillora::backend {

nlohmann::ordered_json to_json(const StatusRecord& record) {
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    return {{"ts", record.ts},
            {"state", record.state},
            {"recap", text_or_null(record.recap)},
            {"error", text_or_null(record.error)}};
}

void StatusStore::set_status(const std::string& ts, const std::string& state,
                             std::optional<std::string> recap, std::optional<std::string> error) {
    // Built before the lock: under it only the map is touched.
    auto record = std::make_shared<const StatusRecord>(StatusRecord{ts, state, std::move(recap), std::move(error)});
    std::lock_guard lock(_status_lock);
    _status[ts] = std::move(record);
}

StatusStore::Entry StatusStore::find(const std::string& ts) const {
    std::lock_guard lock(_status_lock);
    auto it = _status.find(ts);
    // Copying the pointer under the lock keeps the record alive for the caller even when a later
    // set_status replaces it.
    return it == _status.end() ? nullptr : it->second;
}

bool StatusStore::set_status_if_unchanged(const std::string& ts, const Entry& expected,
                                          const std::string& state) {
    auto record = std::make_shared<const StatusRecord>(StatusRecord{ts, state, std::nullopt, std::nullopt});
    std::lock_guard lock(_status_lock);
    auto it = _status.find(ts);
    const Entry current = it == _status.end() ? nullptr : it->second;
    // Compares addresses, not texts, so a new record counts as a change even with an equal state;
    // the caller's expected keeps the old address from being reused. In reprocess, a null before
    // no longer matches once the run has stored "error", and the error stays.
    if (current != expected) return false;
    _status[ts] = std::move(record);
    return true;
}

}  // namespace quillora::backend
