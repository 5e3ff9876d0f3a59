#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

#include "backend/backend.h"
#include "backend/port_probe.h"

namespace quillora::testing {

// The service on a free loopback port of its own, over a given per-user folder, stopped at the end.
class RunningService {
public:
    explicit RunningService(const std::filesystem::path& user_data_dir) : backend(user_data_dir) {
        port = backend.bind(0);
        if (port <= 0) throw std::runtime_error("cannot bind a free port");
        server_ = std::thread([this] { backend.listen(); });
    }
    ~RunningService() {
        backend.stop();
        server_.join();
    }

    // A client whose requests carry the service's own Host header, like the extension's.
    std::unique_ptr<httplib::Client> client() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(120, 0);
        client->set_write_timeout(120, 0);
        return client;
    }

    backend::Backend backend;
    int port = -1;

private:
    std::thread server_;
};

}  // namespace quillora::testing
