// The microphones' list made from the sound server's sources.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/audio/audio_device_list.h"

namespace quillora::audio {
namespace {

// Builds a source at 48000 Hz; unless told otherwise it is a mono input and no monitor.
platform::AudioSourceInfo source(std::string name, std::string description, int channels = 1, bool monitor = false) {
    return {std::move(name), std::move(description), channels, 48000.0, monitor};
}

TEST(MicrophoneList, InputsByDescriptionWithoutMonitorsAndTheServersDefaultMarked) {
    platform::AudioSourceList sources;
    sources.default_input_name = "webcam";
    // The last literal is split after \xf3 because the hex escape would otherwise take the "f" of
    // "fono" as another digit.
    sources.sources = {source("call.monitor", "Monitor of Call", 2, true), source("headset", "USB headset"),
                       source("silent", "No channels", 0), source("webcam", ""), source("usb", "Micr\xf3" "fono USB")};
    const AudioDeviceList list = microphones_of(sources);

    ASSERT_EQ(list.devices.size(), 3u);
    EXPECT_EQ(list.devices[0].name, "USB headset");
    EXPECT_EQ(list.devices[1].name, "webcam") << "no description: the name";
    EXPECT_EQ(list.devices[2].name, "Micr\xef\xbf\xbd" "fono USB") << "undecodable bytes shown replaced";
    EXPECT_EQ(list.devices[2].source, "usb") << "opened by the server's own name";
    // dump throws on text that is not valid UTF-8, so this proves that the replaced name can be
    // written as JSON.
    EXPECT_NO_THROW((void)nlohmann::json(list.devices[2].name).dump());
    // The index counts the filtered list: webcam is fourth among the sources but second here,
    // hence 1.
    EXPECT_EQ(list.default_input, 1);
    EXPECT_FALSE(list.failure);
}

TEST(MicrophoneList, ADefaultThatIsAMonitorOrUnknownMarksNone) {
    for (const char* default_input : {"call.monitor", "", "gone"}) {
        SCOPED_TRACE(default_input);
        platform::AudioSourceList sources;
        sources.default_input_name = default_input;
        sources.sources = {source("call.monitor", "Monitor of Call", 2, true), source("headset", "USB headset")};
        // The headset stays in the list each time, so the missing default does not come from an
        // empty list, and the first microphone is not marked in its place.
        EXPECT_FALSE(microphones_of(sources).default_input);
    }
}

}  // namespace
}  // namespace quillora::audio
