/*
 * Runs short ffmpeg commands and reads facts out of their text: which grabbers and encoders a
 * build lists, and the size of each display output that ddagrab opens. `_ffmpeg_caps` and
 * `_ddagrab_output_sizes` take the process-wide lock and pass on to their `_locked` twins, which
 * look in a cache keyed by the ffmpeg path before they start a process. The two parse functions
 * work on text alone and need no lock. A probe that finds nothing is cached as well.
 */
#include "engine/screen/ffmpeg_probe.h"

#include <chrono>
#include <optional>
#include <regex>

#include "engine/common/process.h"
#include "engine/foundation/log.h"
#include "engine/foundation/tool_discovery.h"

namespace quillora::screen {

using foundation::_log;

namespace {

constexpr auto LISTING_TIME_LIMIT = std::chrono::seconds(15);
constexpr auto OUTPUT_PROBE_TIME_LIMIT = std::chrono::seconds(10);
constexpr int MAX_DISPLAY_OUTPUTS = 8;
// parse_ffmpeg_caps walks this list, not ffmpeg's own listing, so the order here becomes the order
// of FfmpegCaps::encoders.
constexpr const char* ENCODER_PREFERENCE[] = {"libx264", "h264_mf", "mpeg4"};

// Has no lock of its own: the caller holds _ffmpeg_probe_lock() for as long as it uses the
// reference. The same goes for sizes_cache().
std::map<std::string, FfmpegCaps>& caps_cache() {
    static std::map<std::string, FfmpegCaps> cache;
    return cache;
}

std::map<std::string, OutputSizes>& sizes_cache() {
    static std::map<std::string, OutputSizes> cache;
    return cache;
}

// The blanks keep a name from matching inside a longer one: "libx264" is not found in " libx264rgb
// ". A name that touches a line break or either end of the listing is not found.
bool lists_name(std::string_view listing, std::string_view name) {
    return listing.find(" " + std::string(name) + " ") != std::string_view::npos;
}

common::RunResult run_probe(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    common::SpawnOptions options;
    options.argv = std::move(argv);
    options.stdout_mode = common::StreamMode::Pipe;
    options.stderr_mode = common::StreamMode::Pipe;
    return common::run_process(std::move(options), limit);
}

// A listing's standard output; empty when it could not start or ran out of time.
std::string listing(const std::string& ffmpeg, const char* what) {
    const auto result = run_probe({ffmpeg, "-hide_banner", what}, LISTING_TIME_LIMIT);
    if (!result.started || result.timed_out) return {};
    return result.out;
}

}  // namespace

std::string describe(const OutputSizes& sizes) {
    std::string text = "{";
    for (const auto& [idx, size] : sizes) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(idx) + ": " + std::to_string(size.first) + "x" + std::to_string(size.second);
    }
    return text + "}";
}

nlohmann::ordered_json to_json(const FfmpegCaps& caps) {
    return {{"ddagrab", caps.ddagrab}, {"gdigrab", caps.gdigrab}, {"x11grab", caps.x11grab},
            {"encoders", caps.encoders}};
}

std::recursive_mutex& _ffmpeg_probe_lock() {
    static std::recursive_mutex lock;
    return lock;
}

FfmpegCaps parse_ffmpeg_caps(std::string_view filters, std::string_view devices, std::string_view encoders) {
    FfmpegCaps caps;
    caps.ddagrab = lists_name(filters, "ddagrab");
    caps.gdigrab = lists_name(devices, "gdigrab");
    caps.x11grab = lists_name(devices, "x11grab");
    for (const char* encoder : ENCODER_PREFERENCE)
        if (lists_name(encoders, encoder)) caps.encoders.emplace_back(encoder);
    return caps;
}

std::optional<std::pair<int, int>> parse_dxgi_output_size(std::string_view verbose_log) {
    static const std::regex pattern(R"(Opened dxgi output \d+ with dimensions (\d+)x(\d+))");
    std::match_results<std::string_view::const_iterator> match;
    // Takes the first match. "Opened dxgi output 0 with dimensions 2560x1440" gives {2560, 1440};
    // digits that do not fit an int make std::stoi throw, which ends as no size.
    if (!std::regex_search(verbose_log.begin(), verbose_log.end(), match, pattern)) return std::nullopt;
    try {
        return std::make_pair(std::stoi(match[1].str()), std::stoi(match[2].str()));
    } catch (const std::exception&) {
        return std::nullopt;  // a size too large to be one
    }
}

FfmpegCaps _ffmpeg_caps_locked(const std::string& ffmpeg) {
    auto& cache = caps_cache();
    if (auto it = cache.find(ffmpeg); it != cache.end()) return it->second;
    const std::string filters = listing(ffmpeg, "-filters");
    const std::string devices = listing(ffmpeg, "-devices");
    const std::string encoders = listing(ffmpeg, "-encoders");
    FfmpegCaps caps = parse_ffmpeg_caps(filters, devices, encoders);
    _log.info("ffmpeg capabilities: %s", to_json(caps).dump().c_str());
    // A listing that failed is empty text and leaves its flags false or its encoders empty. That
    // result is stored too, so the same path is not probed again in this process.
    cache[ffmpeg] = caps;
    return caps;
}

FfmpegCaps _ffmpeg_caps(const std::string& ffmpeg) {
    std::lock_guard lock(_ffmpeg_probe_lock());
    return _ffmpeg_caps_locked(ffmpeg);
}

bool _ffmpeg_capture_available() {
    const auto ffmpeg = foundation::find_ffmpeg();
    if (!ffmpeg) return false;
    const FfmpegCaps caps = _ffmpeg_caps(ffmpeg->string());
    return caps.has_grabber() && !caps.encoders.empty();
}

OutputSizes _ddagrab_output_sizes_locked(const std::string& ffmpeg, bool refresh) {
    auto& cache = sizes_cache();
    if (!refresh)
        if (auto it = cache.find(ffmpeg); it != cache.end()) return it->second;
    OutputSizes sizes;
    // The first index that yields no size ends the search, so the map holds the indices from 0 up
    // without gaps. Since a timeout also ends it, at most one probe uses up its whole limit.
    for (int idx = 0; idx < MAX_DISPLAY_OUTPUTS; ++idx) {
        // Grabs a single frame and discards it. The size is read from the log on stderr, which is
        // why the level is verbose; the exit code plays no part.
        const auto result = run_probe({ffmpeg, "-hide_banner", "-v", "verbose", "-f", "lavfi", "-i",
                                       "ddagrab=output_idx=" + std::to_string(idx) + ":framerate=1", "-frames:v",
                                       "1", "-f", "null", "-"},
                                      OUTPUT_PROBE_TIME_LIMIT);
        if (!result.started || result.timed_out) break;
        const auto size = parse_dxgi_output_size(result.err);
        if (!size) break;
        sizes[idx] = *size;
    }
    _log.info("ddagrab outputs: %s", describe(sizes).c_str());
    cache[ffmpeg] = sizes;
    return sizes;
}

OutputSizes _ddagrab_output_sizes(const std::string& ffmpeg, bool refresh) {
    std::lock_guard lock(_ffmpeg_probe_lock());
    return _ddagrab_output_sizes_locked(ffmpeg, refresh);
}

}  // namespace quillora::screen
