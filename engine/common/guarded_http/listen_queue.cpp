#include "engine/common/guarded_http/listen_queue.h"

#include <sys/socket.h>

namespace quillora::common {

void WideQueueServer::widen_listen_queue() {
    // listen() again on a listening socket only changes its queue length.
    if (const socket_t sock = svr_sock_; sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

}  // namespace quillora::common
