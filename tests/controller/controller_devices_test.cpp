// The start screen's device list and the preferences a recording leaves behind.
#include <gtest/gtest.h>

#include "controller/controller.h"
#include "engine/foundation/settings.h"
#include "tests/controller/fake_session_services.h"
#include "tests/support/log_watch.h"

namespace quillora::controller {
namespace {

using nlohmann::ordered_json;
using testing::FakeWorld;

// Writes one setting directly, past any check by the controller, so a test can leave a value of
// the wrong kind behind.
void store(const char* key, const ordered_json& value) {
    foundation::change_settings([&](foundation::Settings& s) { s[key] = value; });
}

TEST(ControllerDevices, AnswersTheWholeRecordInOrder) {
    FakeWorld world;
    Controller c(world.services());
    // ordered_json keeps insertion order, so comparing the text checks the order of the keys too.
    // Microphone indices are positions in the full device list: the speakers at 0 have no input,
    // so the first one offered is 1.
    EXPECT_EQ(c.devices().dump(),
              R"({"mics":[{"index":1,"name":"pulse"},{"index":2,"name":"USB mic"}],"mic":1,"loopback":"out.monitor",)"
              R"("monitors":[{"index":1,"width":1920,"height":1080},{"index":2,"width":1280,"height":1024}],)"
              R"("monitor":1,"video":false,"ffmpeg":true,"light_video":true})");
}

// The sound server may give names in any bytes; the answer must still make JSON text for the page.
TEST(ControllerDevices, ALoopbackNameThatIsNoUtf8ComesReplaced) {
    FakeWorld world;
    // The byte 0xff never occurs in UTF-8, and nlohmann's dump() throws on such text by default.
    // The name must therefore be cleaned before it enters the answer, with U+FFFD in place of the
    // bad byte.
    world.loopback_name = "Monitor of Altoparlanti \xff";
    Controller c(world.services());
    std::string text;
    ASSERT_NO_THROW(text = c.devices().dump());
    EXPECT_NE(text.find("Altoparlanti \ufffd"), std::string::npos) << text;
}

TEST(ControllerDevices, PreselectsTheRememberedThenTheDefaultThenTheFirstMicrophone) {
    struct Case {
        const char* name;
        ordered_json mic_name;
        std::optional<int> default_input;
        bool fails_after_first;
        ordered_json expected;
    };
    const Case cases[] = {
        {"remembered", "USB mic", 1, false, 3},
        {"remembered twice: first wins", "pulse", 2, false, 1},
        {"no setting: default", nullptr, 2, false, 2},
        {"remembered one gone: default", "old mic", 2, false, 2},
        {"default has no input: first", nullptr, 0, false, 1},
        {"no default: first", nullptr, std::nullopt, false, 1},
        {"not text: ignored", 5, 2, false, 2},
        {"list fails part way: no default", nullptr, 2, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeWorld world;
        // The second "pulse" goes in at position 2 and moves "USB mic" from 2 to 3, which is why
        // the remembered name must give 3 in the first case.
        world.audio_devices.devices.insert(world.audio_devices.devices.begin() + 2, {"pulse", 2, 44100});
        // hw speakers(0, no input), pulse(1), pulse(2), USB mic(3)
        world.audio_devices.default_input = k.default_input;
        if (k.fails_after_first) {
            // Only the speakers and pulse(1) are read before the list breaks. The default of 2 is
            // then not used, and the choice falls to the first microphone found, 1.
            world.audio_devices.devices.resize(2);
            world.audio_devices.failure = "device list broke";
        }
        // Stored in every case, null included, so that no case depends on the name left by the one
        // before.
        store("mic_name", k.mic_name);
        testing::LogWatch log;
        Controller c(world.services());
        const Devices d = c.devices();
        EXPECT_EQ(d["mic"], k.expected) << d.dump();
        EXPECT_EQ(log.contains("query_devices failed: device list broke"), k.fails_after_first);
    }
}

TEST(ControllerDevices, EmptyListsAndFailuresLeaveTheirPartEmpty) {
    FakeWorld world;
    world.audio_devices.devices = {{"speakers", 0, 48000}};
    world.loopback_name.reset();
    world.monitors.clear();
    auto services = world.services();
    // The services are changed before the controller is built from them.
    services.list_monitors = []() -> std::vector<platform::MonitorRect> { throw std::runtime_error("no display"); };
    services.find_ffmpeg = [] { return std::optional<std::filesystem::path>(); };
    testing::LogWatch log;
    Controller c(services);
    const Devices d = c.devices();
    EXPECT_EQ(d["mics"], ordered_json::array());
    EXPECT_TRUE(d["mic"].is_null());
    EXPECT_TRUE(d["loopback"].is_null());
    EXPECT_EQ(d["monitors"], ordered_json::array());
    EXPECT_EQ(d["ffmpeg"], false);
    EXPECT_EQ(d["light_video"], false);
    EXPECT_EQ(world.capability_questions, 0) << "no probe without ffmpeg";
    EXPECT_TRUE(log.contains("[WARNING] monitor detection failed: no display")) << log.text();
}

TEST(ControllerDevices, AStoredMonitorOfTheWrongKindFallsBackToOne) {
    // Numbers lose their fraction (3.7 gives 3) and digits in text are read (4). Anything below 1,
    // too big for an int or of another kind gives 1.
    const std::pair<ordered_json, int> cases[] = {
        {2, 2}, {3.7, 3}, {"4", 4}, {nullptr, 1}, {"two", 1}, {"99999999999", 1}, {"-2", 1}, {0, 1}, {-3, 1}, {1e300, 1}, {ordered_json::array(), 1},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.dump());
        store("monitor", stored);
        // Text that is not empty counts as true, so "yes" must come back as the boolean true.
        store("video_enabled", "yes");
        FakeWorld world;
        Controller c(world.services());
        testing::LogWatch log;
        const Devices d = c.devices();
        EXPECT_EQ(d["monitor"], expected);
        EXPECT_EQ(d["video"], true);
        // A missing choice falls back silently; a bad value also warns. No case stores a valid 1,
        // so an expected 1 with a stored value means a fallback.
        EXPECT_EQ(log.contains("invalid monitor setting"), expected == 1 && !stored.is_null());
    }
}

TEST(ControllerPrefs, RemembersTheMicrophoneByNameAndKeepsAllOnAFailure) {
    FakeWorld world;
    Controller c(world.services());
    // The page sends index 2, but the name is stored, because an index can shift when devices come
    // and go.
    c._remember_prefs(2, true, 2);
    EXPECT_EQ(foundation::setting("mic_name"), "USB mic");
    EXPECT_EQ(foundation::setting("video_enabled"), true);
    EXPECT_EQ(foundation::setting("monitor"), 2);
    EXPECT_EQ(foundation::_load_settings()["mic_name"], "USB mic") << "saved to the file";

    // No choice and an index without a device both store null. The default "unset" would show up
    // if the key were absent, and "USB mic" if the old name had stayed.
    for (std::optional<int> mic : {std::optional<int>(), std::optional<int>(9)}) {
        c._remember_prefs(mic, false, 1);
        EXPECT_TRUE(foundation::setting("mic_name", "unset").is_null());
        EXPECT_EQ(foundation::setting("video_enabled"), false);
    }

    // The device lookup fails before anything is written, so monitor stays at the 1 from the loop
    // and does not become 3.
    world.audio_devices.failure = "gone";
    testing::LogWatch log;
    c._remember_prefs(2, true, 3);
    EXPECT_EQ(foundation::setting("monitor"), 1);
    EXPECT_TRUE(log.contains("[WARNING] could not save recording prefs: gone"));
}

}  // namespace
}  // namespace quillora::controller
