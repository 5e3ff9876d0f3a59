#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace quillora::common {

// The connections the service holds at once, so that no number of slow or idle clients can use up
// the process's descriptors or threads. A connection first waits for its request's headers, then
// is served. When every place is taken, the connection that has waited longest for its headers is
// shut down to make room: a client that sends its request at once (a status poll) always gets in.
// Requests with a body (uploads) are served only so many at a time, so that slow bodies can never
// take every place. All members may be called from any thread; none calls out under the lock.
class ConnectionLimit {
    enum class Stage { WaitingForHeaders, Served, ShutDown };
    struct Entry {
        int sock;
        Stage stage = Stage::WaitingForHeaders;
        bool with_body = false;
    };
    struct AdmitKey {
        explicit AdmitKey() = default;
    };

public:
    ConnectionLimit(std::size_t max_connections, std::size_t max_with_body);

    // One connection's place; gives it back when it goes. The socket must stay open as long as
    // the place is held (the limit may shut it down, never closes it).
    class Place {
    public:
        // Made only by admit().
        Place(ConnectionLimit& limit, std::list<Entry>::iterator entry, AdmitKey) : limit_(limit), entry_(entry) {}
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class ConnectionLimit;
        ConnectionLimit& limit_;
        std::list<Entry>::iterator entry_;
    };

    // A place for the socket, making room as above. None when every place is being served, or
    // after close().
    std::unique_ptr<Place> admit(int sock);
    // The connection's headers have come: false when its request carries a body and the places for
    // such requests are all taken, or when it was shut down meanwhile (the caller then turns it away).
    bool start_serving(Place& place, bool with_body);
    // The service is stopping: shuts down every connection still waiting for its headers and
    // admits no more.
    void close();
    // Ends the reading of every connection being served (a body still coming is cut short). Its
    // answer then goes out no more either: the framework takes a connection that reads no more for
    // one that is gone.
    void cut_served();

private:
    void release(std::list<Entry>::iterator entry);
    bool make_room_locked();  // the caller holds mutex_

    const std::size_t max_connections_;
    const std::size_t max_with_body_;
    std::mutex mutex_;
    std::list<Entry> entries_;  // in order of arrival
    std::size_t counted_ = 0;   // entries not shut down to make room
    std::size_t with_body_ = 0;
    bool closed_ = false;
};

}  // namespace quillora::common
