// The start screen's device list and the preferences a recording leaves behind.
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "controller/controller.h"
#include "engine/common/utf8_lossy.h"
#include "engine/foundation/log.h"
#include "engine/foundation/settings.h"

namespace quillora::controller {

using foundation::_log;

namespace {

constexpr int DEFAULT_MONITOR = 1;

// The stored monitor number when it is a whole number from 1 up (a number, or digits as text),
// else the default with a warning: a value edited by hand must not keep the start screen from
// opening, which would keep the user from the recording that replaces it.
int stored_monitor(const nlohmann::ordered_json& value) {
    if (value.is_null()) return DEFAULT_MONITOR;
    double number = std::numeric_limits<double>::quiet_NaN();
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        int parsed = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (ec == std::errc() && end == text.data() + text.size()) number = parsed;
    }
    if (std::isfinite(number)) {
        const double whole = std::trunc(number);
        if (whole >= 1 && whole <= std::numeric_limits<int>::max()) return static_cast<int>(whole);
    }
    _log.warning("invalid monitor setting %s: using %d", value.dump().c_str(), DEFAULT_MONITOR);
    return DEFAULT_MONITOR;
}

// The remembered microphone name; a value that is no text counts as none, with a warning.
std::optional<std::string> stored_mic_name(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_null()) _log.warning("invalid mic_name setting %s: ignored", value.dump().c_str());
    return std::nullopt;
}

std::optional<int> preselected_mic(const nlohmann::ordered_json& mics, const std::optional<std::string>& mic_name,
                                   const std::optional<int>& default_input) {
    if (mic_name) {
        for (const auto& m : mics)
            if (m["name"] == *mic_name) return m["index"].get<int>();
    }
    if (default_input) {
        for (const auto& m : mics)
            if (m["index"] == *default_input) return *default_input;
    }
    if (!mics.empty()) return mics.front()["index"].get<int>();
    return std::nullopt;
}

}  // namespace

Devices Controller::devices() {
    auto mics = nlohmann::ordered_json::array();
    std::optional<int> default_input;
    try {
        const audio::AudioDeviceList listing = services_.list_audio_devices();
        for (std::size_t i = 0; i < listing.devices.size(); ++i) {
            if (listing.devices[i].maxInputChannels > 0)
                mics.push_back({{"index", static_cast<int>(i)}, {"name", listing.devices[i].name}});
        }
        if (listing.failure) _log.warning("query_devices failed: %s", listing.failure->c_str());
        else default_input = listing.default_input;
    } catch (const std::exception& e) {
        _log.warning("query_devices failed: %s", e.what());
    }

    const std::optional<int> mic = preselected_mic(mics, stored_mic_name(foundation::setting("mic_name")), default_input);

    // Here the loopback is the sound server's monitor of the default output, on every system.
    nlohmann::ordered_json loopback = nullptr;
    try {
        const audio::LoopbackChoice found = services_.find_loopback();
        if (found.device) loopback = common::utf8_lossy(found.device->name);  // the server's name may be any bytes
    } catch (const std::exception& e) {
        _log.warning("loopback detection failed: %s", e.what());
    }

    auto monitors = nlohmann::ordered_json::array();
    try {
        const std::vector<platform::MonitorRect> rects = services_.list_monitors();
        for (std::size_t i = 1; i < rects.size(); ++i)
            monitors.push_back({{"index", static_cast<int>(i)}, {"width", rects[i].width}, {"height", rects[i].height}});
    } catch (const std::exception& e) {
        _log.warning("monitor detection failed: %s", e.what());
    }

    const bool ffmpeg = services_.find_ffmpeg().has_value();
    return Devices{
        {"mics", mics},
        {"mic", mic ? nlohmann::ordered_json(*mic) : nlohmann::ordered_json(nullptr)},
        {"loopback", loopback},
        {"monitors", monitors},
        {"monitor", stored_monitor(foundation::setting("monitor"))},
        {"video", foundation::is_truthy(foundation::setting("video_enabled", false))},
        {"ffmpeg", ffmpeg},
        {"light_video", ffmpeg && services_.ffmpeg_capture_available()},
    };
}

void Controller::_remember_prefs(std::optional<int> mic_index, bool video, int monitor) {
    try {
        const audio::AudioDeviceList listing = services_.list_audio_devices();
        if (listing.failure) throw std::runtime_error(*listing.failure);
        nlohmann::ordered_json mic_name = nullptr;
        if (mic_index && *mic_index >= 0 && static_cast<std::size_t>(*mic_index) < listing.devices.size())
            mic_name = listing.devices[static_cast<std::size_t>(*mic_index)].name;
        const std::optional<std::string> failure = foundation::change_settings_reporting([&](foundation::Settings& settings) {
            settings["mic_name"] = mic_name;
            settings["video_enabled"] = video;
            settings["monitor"] = monitor;
        });
        if (failure) throw std::runtime_error(*failure);
    } catch (const std::exception& e) {
        _log.warning("could not save recording prefs: %s", e.what());
    }
}

}  // namespace quillora::controller
