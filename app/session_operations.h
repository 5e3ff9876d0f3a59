#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillora::app {

// What the page bridge asks of the session controller: one call per controller operation, with the
// page's arguments after the bridge's conversions. Answers are the controller's records as JSON.
// Implementations report refusals inside their answers and throw for what the page's call should
// fail with. Every operation may be called from any thread, several at once.
class SessionOperations {
public:
    using Json = nlohmann::ordered_json;
    virtual ~SessionOperations() = default;

    // The busy test of the closing guard: read without the controller's lock.
    virtual bool busy() const = 0;

    virtual Json snapshot() = 0;
    virtual Json devices() = 0;
    virtual Json start(const Json& mic, bool video, long long monitor) = 0;
    virtual Json toggle_pause() = 0;
    virtual Json stop() = 0;
    virtual Json decide(const Json& choice) = 0;
    virtual void ack() = 0;
    virtual Json retry_save() = 0;

    virtual Json sessions(const Json& query, bool only_without_recap) = 0;
    virtual Json session_detail(const Json& ts) = 0;  // null when no session has that ts
    virtual Json session_files(const Json& ts) = 0;   // {ts, wav, video, recap, transcript}
    virtual Json generate_recap(const Json& ts) = 0;
    virtual Json save_recap(const Json& ts, const std::string& title, const std::string& body) = 0;
    virtual Json restore_recap(const Json& ts) = 0;
    virtual Json delete_session(const Json& ts) = 0;
    virtual Json free_space() = 0;
    virtual Json archive_size() = 0;

    virtual Json settings() = 0;
    virtual Json save_settings(const Json& data) = 0;
    virtual Json save_api_key(const Json& key) = 0;
    virtual Json test_api_key(const Json& key) = 0;
    virtual Json test_cloud(const Json& cloud) = 0;
};

}  // namespace quillora::app
