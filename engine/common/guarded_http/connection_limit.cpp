/*
 * Tracks each connection from admit() through start_serving() to the end of its Place, which
 * releases the entry. Sockets are only shut down here; the thread that holds the Place wakes from
 * its read and cleans up.
 */
#include "engine/common/guarded_http/connection_limit.h"

#include <sys/socket.h>

namespace quillora::common {

ConnectionLimit::ConnectionLimit(std::size_t max_connections, std::size_t max_with_body)
    : max_connections_(max_connections), max_with_body_(max_with_body) {}

ConnectionLimit::Place::~Place() { limit_.release(entry_); }

std::unique_ptr<ConnectionLimit::Place> ConnectionLimit::admit(int sock) {
    std::lock_guard lock(mutex_);
    if (closed_ || (counted_ >= max_connections_ && !make_room_locked())) return nullptr;
    entries_.push_back({sock});
    ++counted_;
    return std::make_unique<Place>(*this, std::prev(entries_.end()), AdmitKey{});
}

bool ConnectionLimit::make_room_locked() {
    for (auto& entry : entries_) {
        // Entries are in order of arrival, so the first one still waiting has waited longest.
        if (entry.stage != Stage::WaitingForHeaders) continue;
        // Its own thread wakes, gives the place back and closes the socket.
        ::shutdown(entry.sock, SHUT_RDWR);
        entry.stage = Stage::ShutDown;
        // Uncounted now, though its entry stays until its thread ends: with a limit of 2, a third
        // arrival takes the count from 2 to 1 and back to 2, with three entries listed.
        --counted_;
        return true;
    }
    return false;
}

bool ConnectionLimit::start_serving(Place& place, bool with_body) {
    std::lock_guard lock(mutex_);
    Entry& entry = *place.entry_;
    if (entry.stage != Stage::WaitingForHeaders) return false;
    if (with_body && with_body_ >= max_with_body_) return false;
    entry.stage = Stage::Served;
    entry.with_body = with_body;
    if (with_body) ++with_body_;
    return true;
}

void ConnectionLimit::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& entry : entries_) {
        if (entry.stage == Stage::WaitingForHeaders) ::shutdown(entry.sock, SHUT_RDWR);
    }
}

void ConnectionLimit::cut_served() {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        // Only the reading side is shut, which wakes a thread blocked on a body.
        if (entry.stage == Stage::Served) ::shutdown(entry.sock, SHUT_RD);
    }
}

void ConnectionLimit::release(std::list<Entry>::iterator entry) {
    std::lock_guard lock(mutex_);
    // An entry shut down to make room was uncounted then; counting it down twice would admit too
    // many.
    if (entry->stage != Stage::ShutDown) --counted_;
    if (entry->with_body) --with_body_;
    entries_.erase(entry);
}

}  // namespace quillora::common
