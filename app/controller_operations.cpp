#include "app/controller_operations.h"

#include <limits>

#include "app/bridge_arguments.h"

namespace quillora::app {

namespace {

int int_argument(long long value, const char* what) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw BridgeArgumentError(std::string("invalid ") + what + ": " + std::to_string(value));
    return static_cast<int>(value);
}

// The controller judges a timestamp itself; one that is no text names a file by its text form.
std::string ts_argument(const SessionOperations::Json& ts) { return ts.is_string() ? ts.get<std::string>() : ts.dump(); }

std::optional<std::string> optional_text(const SessionOperations::Json& value, const char* what) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw BridgeArgumentError(std::string(what) + " must be a text: " + value.dump());
    return value.get<std::string>();
}

// The controller's checks of maps and choices take plain JSON.
nlohmann::json plain(const SessionOperations::Json& value) { return nlohmann::json::parse(value.dump()); }

}  // namespace

using Json = SessionOperations::Json;

Json ControllerOperations::start(const Json& mic, bool video, long long monitor) {
    std::optional<int> mic_index;
    if (!mic.is_null()) {
        if (mic.is_number_unsigned() && mic.get<unsigned long long>() > std::numeric_limits<int>::max())
            throw BridgeArgumentError("invalid microphone index: " + mic.dump());
        if (!mic.is_number_integer()) throw BridgeArgumentError("invalid microphone index: " + mic.dump());
        mic_index = int_argument(mic.get<long long>(), "microphone index");
    }
    return ctl_.start(mic_index, video, int_argument(monitor, "monitor number"));
}

Json ControllerOperations::decide(const Json& choice) { return ctl_.decide(plain(choice)); }

Json ControllerOperations::sessions(const Json& query, bool only_without_recap) {
    return ctl_.sessions(optional_text(query, "search text"), only_without_recap);
}

Json ControllerOperations::session_detail(const Json& ts) { return ctl_.session_detail(ts_argument(ts)); }

Json ControllerOperations::session_files(const Json& ts) { return ctl_.session_files(ts_argument(ts)); }

Json ControllerOperations::generate_recap(const Json& ts) { return ctl_.generate_recap(ts_argument(ts)); }

Json ControllerOperations::save_recap(const Json& ts, const std::string& title, const std::string& body) {
    return ctl_.save_recap(ts_argument(ts), title, body);
}

Json ControllerOperations::restore_recap(const Json& ts) { return ctl_.restore_recap(ts_argument(ts)); }

Json ControllerOperations::delete_session(const Json& ts) { return ctl_.delete_session(ts_argument(ts)); }

Json ControllerOperations::save_settings(const Json& data) { return ctl_.save_settings(plain(data)); }

Json ControllerOperations::save_api_key(const Json& key) { return ctl_.save_api_key(optional_text(key, "key")); }

Json ControllerOperations::test_api_key(const Json& key) { return ctl_.test_api_key(optional_text(key, "key")); }

Json ControllerOperations::test_cloud(const Json& cloud) { return ctl_.test_cloud(plain(cloud)); }

}  // namespace quillora::app
