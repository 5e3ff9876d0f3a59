#pragma once

#include "app/session_operations.h"
#include "controller/controller.h"

namespace quillora::app {

// The bridge's operations on the session controller: each forwards to the controller operation of
// the same subject and hands its answer back unchanged. Arguments the controller takes as texts or
// ints are converted here; what each conversion refuses throws BridgeArgumentError, so the page's
// call fails before the controller is called. The controller's own failures pass through.
class ControllerOperations : public SessionOperations {
public:
    explicit ControllerOperations(controller::Controller& ctl) : ctl_(ctl) {}

    bool busy() const override { return ctl_.busy(); }
    Json snapshot() override { return ctl_.snapshot(); }
    Json devices() override { return ctl_.devices(); }
    // Throws BridgeArgumentError for a microphone that is neither null nor a whole number, and for a
    // microphone or monitor number beyond the range of an int.
    Json start(const Json& mic, bool video, long long monitor) override;
    Json toggle_pause() override { return ctl_.toggle_pause(); }
    Json stop() override { return ctl_.stop(); }
    Json decide(const Json& choice) override;
    void ack() override { ctl_.ack(); }
    Json retry_save() override { return ctl_.retry_save(); }

    // A ts that is no text is taken in its text form (so null and "" name no session). Throws
    // BridgeArgumentError for a search text that is neither null nor a text.
    Json sessions(const Json& query, bool only_without_recap) override;
    Json session_detail(const Json& ts) override;
    Json session_files(const Json& ts) override;
    Json generate_recap(const Json& ts) override;
    Json save_recap(const Json& ts, const std::string& title, const std::string& body) override;
    Json restore_recap(const Json& ts) override;
    Json delete_session(const Json& ts) override;
    Json free_space() override { return ctl_.free_space(); }
    Json archive_size() override { return ctl_.archive_size(); }

    Json settings() override { return ctl_.settings(); }
    Json save_settings(const Json& data) override;
    // Both throw BridgeArgumentError for a key that is neither null nor a text.
    Json save_api_key(const Json& key) override;
    Json test_api_key(const Json& key) override;
    Json test_cloud(const Json& cloud) override;

private:
    controller::Controller& ctl_;
};

}  // namespace quillora::app
