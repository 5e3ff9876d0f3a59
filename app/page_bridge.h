#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/api.h"
#include "engine/foundation/threads.h"
#include "platform/window_host.h"

namespace quillora::app {

// Carries the page's calls to the Api: the user script that gives the page window.quillora, and the
// handling of each posted call on a thread of its own. Calls must carry the token of this run, which
// only the script in our page's top frame holds; others are refused.
class PageBridge {
public:
    static constexpr const char* CHANNEL = "quillora";

    // Starts a call's thread (name, body); throws when no thread can be started.
    using ThreadStarter = std::function<void(std::string, std::function<void()>)>;

    explicit PageBridge(Api& api, ThreadStarter start_thread = foundation::start_background_thread);

    // The script run at document start (the window host's bridge_script, which has post(text) in
    // scope): window.quillora.<method>(...) for every method, each with the method's parameters and
    // defaults, returning a Promise; failures reject with {message, name, stack}. It does nothing in
    // a document of any origin other than page_origin.
    std::string user_script(const std::string& page_origin) const;

    // On the window's event thread: checks the call, then runs it on a new background thread. An
    // unknown method is logged and never answered (kept under `unanswered_mutex_`). A call whose
    // thread cannot be started fails at once with the failure map, and is logged.
    void handle(std::shared_ptr<platform::BridgeCall> call);

private:
    void run(const Api::Method& method, const nlohmann::ordered_json& args,
             const std::shared_ptr<platform::BridgeCall>& call);
    // Rejects call with the failure map of failure and logs it with its stack.
    static void fail(const std::string& method_name, const std::exception_ptr& failure, platform::BridgeCall& call);

    Api& api_;
    ThreadStarter start_thread_;
    std::string token_;
    std::mutex unanswered_mutex_;
    std::vector<std::shared_ptr<platform::BridgeCall>> unanswered_;  // kept pending, never answered
};

// The map a failed call rejects with: message, name and stack of the exception being handled.
nlohmann::ordered_json describe_bridge_failure(const std::exception_ptr& failure);

}  // namespace quillora::app
