/*
 * Checks the choice of a loopback device against made-up device lists, then runs the real search
 * with no sound server to reach. Each listed case is checked by index, by device and by a log
 * line, because two rules can end at the same index and only the log tells them apart. The search
 * must turn an unreachable server into an empty choice and a logged error.
 */
#include "engine/audio/loopback_device_search.h"

#include <gtest/gtest.h>

#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora::audio {
namespace {

using testing::LogWatch;

DeviceInfo loopback(const std::string& name, int channels = 2) { return {name, channels, 48000.0, true}; }
DeviceInfo input(const std::string& name) { return {name, 2, 44100.0, false}; }

TEST(ChooseLoopbackDevice, PrefersTheWholeNameThenTheBaseName) {
    struct Case {
        const char* name;
        std::string default_output;
        std::vector<DeviceInfo> devices;
        // Position in the whole list, plain inputs included: behind one microphone the first
        // loopback device is 1. Empty when nothing can be chosen.
        std::optional<int> index;
        const char* logged;
    };
    // The base name is the part before the bracket, so "Speakers (Realtek Audio)" gives
    // "Speakers". "(Realtek) Speakers" leaves an empty base, which must not count as found in
    // every name; the index would be 1 either way, so the logged fallback settles it.
    const Case cases[] = {
        {"whole name beats base name", "Headset (WH-1000XM4 Hands-Free)",
         {input("Mic"), loopback("Headset (WH-1000XM4 Stereo) [Loopback]"),
          loopback("Headset (WH-1000XM4 Hands-Free) [Loopback]")},
         2, "selected (exact match): idx=2 name='Headset (WH-1000XM4 Hands-Free) [Loopback]'"},
        {"base name", "Speakers (Realtek Audio)",
         {loopback("Monitor [Loopback]"), loopback("Speakers (other) [Loopback]")},
         1, "selected (partial match, base='Speakers'): idx=1 name='Speakers (other) [Loopback]'"},
        {"empty base falls back to the first", "(Realtek) Speakers",
         {input("Mic"), loopback("A [Loopback]"), loopback("B [Loopback]")},
         1, "no name match found, falling back to first loopback: idx=1 name='A [Loopback]'"},
        {"no input channels is never chosen", "Out",
         {loopback("Out [Loopback]", 0), loopback("Other [Loopback]")},
         1, "found loopback idx=0 name='Out [Loopback]' channels=0 rate=48000.0"},
        {"none usable", "Out", {input("Mic"), loopback("Out [Loopback]", 0)}, std::nullopt,
         "[find_wasapi_loopback] no usable loopback device found"},
        {"name quoted as the log quotes it", "Bob's", {loopback("Bob's [Loopback]")}, 0,
         "selected (exact match): idx=0 name=\"Bob's [Loopback]\""},
        {"monitor of the default sink", "out.monitor",
         {loopback("mic.monitor"), input("mic"), loopback("out.monitor")},
         2, "selected (exact match): idx=2 name='out.monitor'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogWatch log;
        const LoopbackChoice got = choose_loopback_device(c.default_output, c.devices);
        EXPECT_EQ(got.index, c.index);
        EXPECT_EQ(got.device.has_value(), c.index.has_value());
        if (got.device) {
            EXPECT_EQ(got.device->name, c.devices[static_cast<std::size_t>(*c.index)].name);
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST(FindWasapiLoopback, AnswersNoneWhenNoSoundServerAnswers) {
    // A socket path that does not exist keeps the result independent of a sound server running on
    // the machine.
    testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/quillora-test/native");
    LogWatch log;
    const LoopbackChoice got = find_wasapi_loopback();
    EXPECT_FALSE(got.device);
    EXPECT_FALSE(got.index);
    EXPECT_TRUE(log.contains("[ERROR] [find_wasapi_loopback] ")) << log.text();
}

}  // namespace
}  // namespace quillora::audio
