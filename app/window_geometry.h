#pragma once

#include <optional>

namespace quillora::app {

inline constexpr int MIN_WINDOW_WIDTH = 900;
inline constexpr int MIN_WINDOW_HEIGHT = 640;
inline constexpr int DEFAULT_WINDOW_WIDTH = 1180;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 780;
// A reported field below this makes the whole report be ignored (a minimised window's position).
inline constexpr double LOWEST_REPORTED_GEOMETRY = -10000;

// The window's size and position at start; x and y are none when no position is stored.
struct WindowGeometry {
    long long width = DEFAULT_WINDOW_WIDTH;
    long long height = DEFAULT_WINDOW_HEIGHT;
    std::optional<long long> x;
    std::optional<long long> y;
};

// The geometry stored under the settings key "window", held to the minimum size; the default
// geometry as a whole when the entry is not a map or any field is not a whole number. Never fails.
WindowGeometry _window_geometry();

// The fields of one resized (width, height) or moved (x, y) report; a field not reported is none.
struct GeometryReport {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> x;
    std::optional<double> y;
};

// Whether a report is remembered at all: false when a field is below -10000 (a minimised window's
// position) or is not a whole number in range.
bool is_remembered_report(const GeometryReport& report);

// Merges a report into the stored "window" map and saves the settings, as one change of the shared
// map (safe from several threads at once). A report that is not remembered stores nothing. Throws
// std::runtime_error when the stored entry is set but is not a map.
void _remember_geometry(const GeometryReport& report);

}  // namespace quillora::app
