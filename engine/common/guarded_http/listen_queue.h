#pragma once

#include <httplib.h>

namespace quillora::common {

// httplib's server with a listen queue as long as the system allows: its own holds 5 connections,
// and a burst of new connections beyond that waits a whole second for the client to retry.
class WideQueueServer : public httplib::Server {
public:
    // Call after binding.
    void widen_listen_queue();
};

}  // namespace quillora::common
