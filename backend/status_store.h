#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillora::backend {

// What the service keeps for one session of the browser extension and answers to it.
struct StatusRecord {
    std::string ts;
    std::string state;
    std::optional<std::string> recap;
    std::optional<std::string> error;
};

// {"ts", "state", "recap", "error"} in this order; an absent text is null.
nlohmann::ordered_json to_json(const StatusRecord& record);

// The status store: one record per session timestamp, in memory only, never pruned. A stored record
// is never changed: a new state always stores a new record, so a reader may keep what it looked up.
// Its lock is a leaf: callers may hold the controller's lock; nothing is called under it.
class StatusStore {
public:
    using Entry = std::shared_ptr<const StatusRecord>;

    // Stores a new record under ts, replacing the previous one as a whole. Takes `_status_lock`.
    void set_status(const std::string& ts, const std::string& state,
                    std::optional<std::string> recap = std::nullopt,
                    std::optional<std::string> error = std::nullopt);

    // The record of ts, or null. Takes `_status_lock`.
    Entry find(const std::string& ts) const;

    // Stores {ts, state} only while the record of ts is still `expected` (null: none yet), so that a
    // state somebody else stored meanwhile is never replaced. True when it stored. Takes `_status_lock`
    // for the test and the store together.
    bool set_status_if_unchanged(const std::string& ts, const Entry& expected, const std::string& state);

private:
    mutable std::mutex _status_lock;
    std::map<std::string, Entry> _status;
};

}  // namespace quillora::backend
