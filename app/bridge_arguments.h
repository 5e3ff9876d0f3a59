#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quillora::app {

// The conversions the bridge makes of the page's arguments before it calls the controller.

// A bridge call that cannot run with the arguments given; the page's call fails with its text.
class BridgeArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// False for null, false, 0, "", [] and {}; true for everything else (any non-empty text too).
bool truth_value(const nlohmann::ordered_json& value);

// 1 for a false value; otherwise the whole number of the value (fraction cut toward zero, true = 1,
// a text spelling a whole number). Throws BridgeArgumentError for anything else and for numbers
// beyond a 64-bit integer.
long long monitor_number(const nlohmann::ordered_json& value);

// "" for a false value; a text as it is; anything else as its text form (JSON text for lists and
// maps, "true", numbers as the page wrote them).
std::string text_argument(const nlohmann::ordered_json& value);

// {} for a false value; anything else unchanged (the controller judges a value that is no map).
nlohmann::ordered_json map_argument(const nlohmann::ordered_json& value);

}  // namespace quillora::app
