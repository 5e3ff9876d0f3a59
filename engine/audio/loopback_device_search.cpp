/*
 * Picks the loopback device that belongs to the default output by comparing names. The platform's
 * sources are turned into device records one for one, then narrowed to loopback devices with input
 * channels, and these are tried by full name, by shortened name and finally by position. Failures
 * while listing are logged and end in the same empty choice as finding no device, so callers need
 * not catch them.
 */
#include "engine/audio/loopback_device_search.h"

#include <exception>

#include "engine/common/python_number.h"
#include "engine/common/python_repr.h"
#include "engine/common/text.h"
#include "engine/foundation/log.h"
#include "platform/loopback_capture.h"

namespace quillora::audio {
namespace {

using common::python_str_repr;
using foundation::_log;

// Filled by position, so the order here must follow the fields of DeviceInfo.
DeviceInfo device_from(const platform::AudioSourceInfo& source) {
    return {source.name, source.channels, source.sample_rate, source.is_loopback};
}

LoopbackChoice choice(const std::vector<std::pair<DeviceInfo, int>>& candidates, std::size_t i) {
    return {candidates[i].first, candidates[i].second};
}

}  // namespace

LoopbackChoice choose_loopback_device(const std::string& default_output_name, const std::vector<DeviceInfo>& devices) {
    // Each candidate keeps its index in devices, not its place among the candidates: if only
    // devices[3] qualifies, the choice carries 3.
    std::vector<std::pair<DeviceInfo, int>> candidates;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceInfo& d = devices[i];
        if (!d.isLoopbackDevice) continue;
        _log.info("[find_wasapi_loopback] found loopback idx=%d name=%s channels=%d rate=%s", static_cast<int>(i),
                  python_str_repr(d.name).c_str(), d.maxInputChannels, common::python_float_repr(d.defaultSampleRate).c_str());
        // A loopback device without input channels is logged above but cannot be chosen.
        if (d.maxInputChannels > 0) candidates.emplace_back(d, static_cast<int>(i));
    }
    if (candidates.empty()) {
        _log.warning("[find_wasapi_loopback] no usable loopback device found");
        return {};
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The default name need only occur within the device name, case included; the earliest
        // candidate wins when several contain it.
        if (candidates[i].first.name.find(default_output_name) != std::string::npos) {
            _log.info("[find_wasapi_loopback] selected (exact match): idx=%d name=%s", candidates[i].second,
                      python_str_repr(candidates[i].first.name).c_str());
            return choice(candidates, i);
        }
    }
    // "Speakers (USB Audio)" is cut at the bracket and trimmed to "Speakers". Without a bracket
    // find gives npos, and the whole name is kept, trimmed.
    const std::string base = common::trim(default_output_name.substr(0, default_output_name.find('(')));
    // An empty base, as from a name that starts with a bracket, would be found in every device
    // name and pass for a match.
    if (!base.empty()) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].first.name.find(base) != std::string::npos) {
                _log.info("[find_wasapi_loopback] selected (partial match, base=%s): idx=%d name=%s",
                          python_str_repr(base).c_str(), candidates[i].second, python_str_repr(candidates[i].first.name).c_str());
                return choice(candidates, i);
            }
        }
    }
    _log.warning("[find_wasapi_loopback] no name match found, falling back to first loopback: idx=%d name=%s",
                 candidates[0].second, python_str_repr(candidates[0].first.name).c_str());
    return choice(candidates, 0);
}

LoopbackChoice find_wasapi_loopback() {
    try {
        const platform::AudioSourceList list = platform::list_audio_sources();
        _log.info("[find_wasapi_loopback] default output device: %s", python_str_repr(list.default_output_name).c_str());
        std::vector<DeviceInfo> devices;
        devices.reserve(list.sources.size());
        // Nothing is filtered here, so an index chosen from devices also fits list.sources.
        for (const auto& s : list.sources) devices.push_back(device_from(s));
        return choose_loopback_device(list.default_output_name, devices);
    } catch (const std::exception& e) {
        _log.exception("[find_wasapi_loopback] %s", e.what());
    } catch (...) {
        _log.exception("[find_wasapi_loopback] %s", "unknown failure");
    }
    return {};
}

}  // namespace quillora::audio
