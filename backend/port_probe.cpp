/*
 * Tests a port by opening a TCP connection to the loopback address, which is closed again on
 * return.
 */
#include "backend/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/common/unique_fd.h"

namespace quillora::backend {

bool loopback_port_answers(int port) {
    common::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Network byte order: port 5000 (0x1388) is stored as the bytes 13 88.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace quillora::backend
