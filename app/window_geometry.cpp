/*
 * Reads the window's stored size and position and merges new reports into them. Both ways pass the
 * values through whole_number and give up as a whole on one bad field: reading then yields the
 * defaults, writing stores nothing. A report may carry only some fields, so the merge leaves the
 * others as stored.
 */
#include "app/window_geometry.h"

#include <algorithm>
#include <stdexcept>

#include "app/whole_number.h"
#include "engine/foundation/settings.h"

namespace quillora::app {

namespace {

using Json = nlohmann::ordered_json;

// Reads one stored field: a whole number, the fallback when absent; none when it cannot be read.
std::optional<std::optional<long long>> stored_field(const Json& window, const char* key) {
    // An inner none means the field is absent, an outer none that it is unreadable; the caller
    // treats the two differently.
    if (!window.contains(key)) return std::optional<long long>();
    const auto n = whole_number(window.at(key));
    if (!n) return std::nullopt;
    return n;
}

// The report's fields as whole numbers; none when the report is not remembered.
std::optional<Json> reported_values(const GeometryReport& report) {
    const std::pair<const char*, std::optional<double>> fields[] = {
        {"width", report.width}, {"height", report.height}, {"x", report.x}, {"y", report.y}};
    Json values = Json::object();
    for (const auto& [key, value] : fields) {
        if (!value) continue;
        // NaN compares false here and passes, so whole_number has to stop it.
        if (*value < LOWEST_REPORTED_GEOMETRY) return std::nullopt;
        const auto n = whole_number(*value);
        if (!n) return std::nullopt;  // NaN or beyond any integer: nothing a window reports
        values[key] = *n;
    }
    return values;
}

}  // namespace

WindowGeometry _window_geometry() {
    Json window = foundation::setting("window");
    if (!foundation::is_truthy(window)) window = Json::object();
    if (!window.is_object()) return {};
    const auto width = stored_field(window, "width");
    const auto height = stored_field(window, "height");
    const auto x = stored_field(window, "x");
    const auto y = stored_field(window, "y");
    if (!width || !height || !x || !y) return {};
    WindowGeometry geometry;
    // An absent width becomes 1180, and a stored 500 is raised to 900.
    geometry.width = std::max<long long>(MIN_WINDOW_WIDTH, width->value_or(DEFAULT_WINDOW_WIDTH));
    geometry.height = std::max<long long>(MIN_WINDOW_HEIGHT, height->value_or(DEFAULT_WINDOW_HEIGHT));
    geometry.x = *x;
    geometry.y = *y;
    return geometry;
}

bool is_remembered_report(const GeometryReport& report) { return reported_values(report).has_value(); }

void _remember_geometry(const GeometryReport& report) {
    const auto reported = reported_values(report);
    if (!reported) return;
    const Json& values = *reported;
    foundation::change_settings([&](foundation::Settings& settings) {
        // The map is read inside the change, so that a resize and a move reported at once do not
        // undo each other's fields.
        Json window = settings.contains("window") ? settings["window"] : Json();
        if (!foundation::is_truthy(window)) window = Json::object();
        // Throws before the assignment below, so the stored entry stays as it was.
        if (!window.is_object()) throw std::runtime_error("the stored window geometry is not a map");
        for (const auto& [key, value] : values.items()) window[key] = value;
        settings["window"] = std::move(window);
    });
}

}  // namespace quillora::app
