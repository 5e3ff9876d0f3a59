/*
 * Narrows the page's microphone and monitor values to int and converts its choice, refusing
 * out-of-range numbers before the controller is called.
 */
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

}  // namespace

SessionOperations::Json ControllerOperations::start(const Json& mic, bool video, long long monitor) {
    std::optional<int> mic_index;
    if (!mic.is_null()) {
        // Tested before the signed read below: 18446744073709551615 would otherwise turn into -1
        // and pass the int range check.
        if (mic.is_number_unsigned() && mic.get<unsigned long long>() > std::numeric_limits<int>::max())
            throw BridgeArgumentError("invalid microphone index: " + mic.dump());
        // true and 1.0 are refused, as neither is stored as an integer.
        if (!mic.is_number_integer()) throw BridgeArgumentError("invalid microphone index: " + mic.dump());
        mic_index = int_argument(mic.get<long long>(), "microphone index");
    }
    return ctl_.start(mic_index, video, int_argument(monitor, "monitor number"));
}

SessionOperations::Json ControllerOperations::decide(const Json& choice) {
    // The controller is given a plain nlohmann::json, a different type from the ordered Json, so
    // the value is carried over through its text.
    return ctl_.decide(nlohmann::json::parse(choice.dump()));
}

}  // namespace quillora::app
