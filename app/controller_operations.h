#pragma once

#include "app/unavailable_operations.h"
#include "controller/controller.h"

namespace quillora::app {

// The bridge's operations on the session controller. The recap runs, the archive and the settings
// operations are not in the controller yet: they stay those of UnavailableOperations, so the page's
// call fails with "<name> is not available in this build".
class ControllerOperations : public UnavailableOperations {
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

private:
    controller::Controller& ctl_;
};

}  // namespace quillora::app
