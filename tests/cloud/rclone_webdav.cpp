/*
 * Starts a real rclone WebDAV server for a test and finds free loopback ports. The constructor
 * takes a port that was free a moment ago, spawns rclone on it and tries real connections until
 * one succeeds, rclone ends or the time is up. Another process can take the port in between, so it
 * makes up to three attempts, each with a new port, before it throws.
 */
#include "tests/cloud/rclone_webdav.h"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/common/unique_fd.h"
#include "tests/support/eventually.h"

namespace quillora::testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

bool accepts_connections(int port) {
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback(port);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int closed_loopback_port() {
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    // Port 0 lets the kernel choose a free port at bind; getsockname then tells which one it
    // chose.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);  // free again once fd closes
}

RcloneWebdav::RcloneWebdav(const std::vector<std::string>& extra_args) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
        port_ = closed_loopback_port();
        common::SpawnOptions options;
        options.argv = {"rclone", "serve", "webdav", "--addr", "127.0.0.1:" + std::to_string(port_),
                        "--user", "u", "--pass", "p", "--config", (scratch_ / "rclone.conf").string()};
        options.argv.insert(options.argv.end(), extra_args.begin(), extra_args.end());
        options.argv.push_back(root_.path().string());
        options.stderr_mode = common::StreamMode::File;
        options.stderr_file = scratch_ / "rclone.log";
        common::Child child = common::Child::spawn(options);
        bool accepts = false;
        // An rclone that exits early ends the wait at once with accepts still false. The child
        // then goes at the end of this pass, and the next one starts afresh.
        eventually([&] { return !child.running() || (accepts = accepts_connections(port_)); }, 20s, 50ms);
        if (accepts) server_.emplace(std::move(child));
    }
    if (!server_) throw std::runtime_error("rclone serve webdav did not start");
}

}  // namespace quillora::testing
