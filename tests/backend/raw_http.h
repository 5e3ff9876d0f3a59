#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "engine/common/unique_fd.h"

namespace quillora::testing {

// A connection to 127.0.0.1:port that has sent data and stays open (invalid when it cannot connect).
inline common::UniqueFd connect_and_send(int port, const std::string& data) {
    common::UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(sock.get(), data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size()))
        return {};
    return sock;
}

// Sends raw bytes to 127.0.0.1:port and answers everything that came back until the service closed
// the connection: for requests no ordinary client will make (a body that claims 4 GiB and never
// comes, no Host header).
inline std::string raw_exchange(int port, const std::string& request) {
    common::UniqueFd sock = connect_and_send(port, request);
    if (!sock) return "";
    // A service that never closes the connection fails the test instead of holding it for ever.
    const timeval limit{60, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    return answer;
}

}  // namespace quillora::testing
