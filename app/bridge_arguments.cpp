/*
 * Turns loosely typed JSON from the page into the plain values controller calls take, with
 * truth_value deciding first whether the fallback applies.
 */
#include "app/bridge_arguments.h"

#include "app/whole_number.h"
#include "engine/foundation/settings.h"

namespace quillora::app {

bool truth_value(const nlohmann::ordered_json& value) { return foundation::is_truthy(value); }

long long monitor_number(const nlohmann::ordered_json& value) {
    // 0 is false too, so it yields monitor 1, while 2.9 yields 2.
    if (!truth_value(value)) return 1;
    const auto n = whole_number(value);
    if (!n) throw BridgeArgumentError("invalid monitor number: " + value.dump());
    return *n;
}

std::string text_argument(const nlohmann::ordered_json& value) {
    if (!truth_value(value)) return "";
    // Returned directly because dump() would add quotes and escapes to a text.
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

nlohmann::ordered_json map_argument(const nlohmann::ordered_json& value) {
    if (!truth_value(value)) return nlohmann::ordered_json::object();
    return value;
}

}  // namespace quillora::app
