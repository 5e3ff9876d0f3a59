#pragma once

#include "app/session_operations.h"

namespace quillora::app {

// Stands in for the controller operations this build does not have yet: never busy, and every
// operation throws std::logic_error "<name> is not available in this build", so the page's call
// fails with that text.
class UnavailableOperations : public SessionOperations {
public:
    bool busy() const override { return false; }
    Json snapshot() override;
    Json devices() override;
    Json start(const Json& mic, bool video, long long monitor) override;
    Json toggle_pause() override;
    Json stop() override;
    Json decide(const Json& choice) override;
    void ack() override;
    Json sessions(const Json& query, bool only_without_recap) override;
    Json session_detail(const Json& ts) override;
    Json session_files(const Json& ts) override;
    Json generate_recap(const Json& ts) override;
    Json save_recap(const Json& ts, const std::string& title, const std::string& body) override;
    Json restore_recap(const Json& ts) override;
    Json delete_session(const Json& ts) override;
    Json free_space() override;
    Json archive_size() override;
    Json settings() override;
    Json save_settings(const Json& data) override;
    Json save_api_key(const Json& key) override;
    Json test_api_key(const Json& key) override;
    Json test_cloud(const Json& cloud) override;
};

}  // namespace quillora::app
