// Window geometry kept in the settings: reading with its fallbacks, remembering reports, and many
// reports at once from handler threads.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "app/geometry_writer.h"
#include "app/whole_number.h"
#include "app/window_geometry.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"

namespace quillora::app {
namespace {

using Json = nlohmann::ordered_json;

// A discarded value stands for no entry at all, which differs from a stored null: it erases the
// key, so a test can start from settings that never held a window.
void store_window(const Json& window) {
    foundation::change_settings([&](foundation::Settings& s) {
        if (window.is_discarded()) s.erase("window");
        else s["window"] = window;
    });
}

// Parses the file itself, so a test sees what was really written. With exceptions off, a missing
// or broken file yields a discarded value, which is no object, and the result is null.
Json stored_on_disk() {
    std::ifstream in(foundation::SETTINGS_FILE);
    const Json s = Json::parse(in, nullptr, false);
    return s.is_object() ? s.value("window", Json()) : Json();
}

// Fractions are cut toward zero, so -900.9 gives -900. A text must be a decimal integer with at
// most one sign and optional blanks around it, hence "1.0" and "0x10" give nothing. The limits are
// those of long long: 9223372036854775807 is read, one more is not.
TEST(WholeNumber, ReadsNumbersTextsAndFlagsWithinRange) {
    const struct {
        Json value;
        std::optional<long long> want;
    } cases[] = {
        {7, 7}, {-5, -5}, {900.9, 900}, {-900.9, -900}, {true, 1}, {false, 0}, {"1300", 1300}, {" -12 ", -12},
        {"+3", 3}, {"\t42\n", 42}, {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", std::nullopt}, {"1.0", std::nullopt}, {"", std::nullopt}, {"- 1", std::nullopt},
        {"+-1", std::nullopt}, {"0x10", std::nullopt}, {1e300, std::nullopt}, {-1e30, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {nullptr, std::nullopt}, {Json::array({1}), std::nullopt}, {Json::object(), std::nullopt},
        {18446744073709551615ULL, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(whole_number(c.value), c.want);
    }
}

// Width and height count only as a pair: 1300 with a missing or unusable height falls back to 1180
// by 780. A readable pair is raised to the minimum, so 800 by 600 becomes 900 by 640. The
// coordinates are read one by one, so x can be set while y stays empty.
TEST(WindowGeometry, ReadsTheStoredEntryWithItsFallbacks) {
    const struct {
        Json stored;
        long long width, height;
        std::optional<long long> x, y;
    } cases[] = {
        {Json(Json::value_t::discarded), 1180, 780, {}, {}},
        {Json::object(), 1180, 780, {}, {}},
        {nullptr, 1180, 780, {}, {}},
        {false, 1180, 780, {}, {}},
        {Json{{"width", 800}, {"height", 600}}, 900, 640, {}, {}},
        {Json{{"width", "1300"}, {"height", 900.9}, {"x", -5}, {"y", 20}}, 1300, 900, -5, 20},
        {Json{{"width", 1300}, {"x", nullptr}}, 1180, 780, {}, {}},
        {Json{{"width", 1300}, {"height", 1e300}}, 1180, 780, {}, {}},
        {"wide", 1180, 780, {}, {}},
        {Json::array({1, 2}), 1180, 780, {}, {}},
        {true, 1180, 780, {}, {}},
        {Json{{"x", 10}}, 1180, 780, 10, {}},
        {Json{{"width", 2000}, {"height", 1500}, {"other", "kept"}}, 2000, 1500, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump(-1, ' ', false, Json::error_handler_t::replace));
        // Replaces the whole entry, so no field of the previous case leaks into this one.
        store_window(c.stored);
        const WindowGeometry g = _window_geometry();
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, c.y);
    }
}

// The first report carries only a size and the second only a position, so each must leave the
// other's fields and the unknown key alone. The width 1000.6 is stored as 1000, and -10000 is
// still an accepted coordinate.
TEST(WindowGeometry, RememberMergesReportsAndSavesThem) {
    store_window(Json{{"other", "kept"}});
    _remember_geometry({1000.6, 700, {}, {}});
    _remember_geometry({{}, {}, -10000, 50});
    // This Json type keeps insertion order and compares it too, so the expected keys stand in the
    // order in which they were added.
    EXPECT_EQ(stored_on_disk(), (Json{{"other", "kept"}, {"width", 1000}, {"height", 700}, {"x", -10000}, {"y", 50}}));
    _remember_geometry({1200, 800, {}, {}});
    EXPECT_EQ(foundation::setting("window"),
              (Json{{"other", "kept"}, {"width", 1200}, {"height", 800}, {"x", -10000}, {"y", 50}}));
}

// One bad field rejects the whole report: a y of 50 is dropped along with an x of -10001, just
// past the accepted -10000, and a height of 700 along with a width of 1e300.
TEST(WindowGeometry, RememberIgnoresReportsOutsideEveryMonitor) {
    store_window(Json{{"x", 5}, {"y", 6}});
    for (const GeometryReport report : {GeometryReport{{}, {}, -32000, -32000}, GeometryReport{{}, {}, -10001, 50},
                                        GeometryReport{{}, {}, -1e30, 0}, GeometryReport{1e300, 700, {}, {}}}) {
        _remember_geometry(report);
        EXPECT_EQ(foundation::setting("window"), (Json{{"x", 5}, {"y", 6}}));
    }
}

// A text has no fields to merge into; the call has to fail and leave the stored value as it was.
TEST(WindowGeometry, RememberRefusesAStoredEntryThatIsNoMap) {
    store_window("wide");
    EXPECT_THROW(_remember_geometry({1000, 700, {}, {}}), std::runtime_error);
    EXPECT_EQ(foundation::setting("window"), "wide");
}

// Odd threads report sizes and even ones positions, starting from no entry. An update built on a
// stale copy could drop the fields of the other kind.
TEST(WindowGeometry, OverlappingReportsKeepEveryField) {
    store_window(Json(Json::value_t::discarded));
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([i] {
            for (int k = 0; k < 20; ++k) {
                if (i % 2) _remember_geometry({1000.0 + k, 700, {}, {}});
                else _remember_geometry({{}, {}, 10.0 + k, 20});
                // Changes an unrelated key in between, so the window entry must also survive
                // writes that do not concern it.
                foundation::change_settings([&](foundation::Settings& s) { s["language"] = i % 3 ? "it" : "en"; });
            }
        });
    for (auto& t : threads) t.join();
    const Json window = stored_on_disk();
    // Which thread writes last is open, so only the presence of the fields is checked, not their
    // values.
    for (const char* key : {"width", "height", "x", "y"}) EXPECT_TRUE(window.contains(key)) << window.dump();
}

// A drag or a resize reports faster than the settings are written: what is stored at the end is the
// last value of each field, never an earlier one written late.
TEST(GeometryWriter, StoresTheLastReportOfABurst) {
    store_window(Json{{"other", "kept"}});
    GeometryWriter writer;
    for (int i = 0; i < 400; ++i) {
        if (i % 2) writer.remember({1000.0 + i, 700.0 + i, {}, {}});
        else writer.remember({{}, {}, 10.0 + i, 20.0 + i});
        // Falls on i = 0, 50 and so on up to 350, each time right after a position report, which
        // it must not replace.
        if (i % 50 == 0) writer.remember({{}, {}, -32000, -32000});  // minimised: never stored
    }
    // Reports may still be waiting to be written when the loop ends, so the file is read only
    // after this.
    ASSERT_TRUE(writer.wait_written(std::chrono::seconds(30)));
    // Which fields a write took first sets their order in the file, which nobody reads.
    const auto fields = [](const Json& entry) { return nlohmann::json(entry); };
    // The last size report has i = 399, giving 1399 and 1099; the last position report has i =
    // 398, giving 408 and 418.
    const Json last{{"other", "kept"}, {"width", 1399}, {"height", 1099}, {"x", 408}, {"y", 418}};
    EXPECT_EQ(fields(stored_on_disk()), fields(last));
    EXPECT_EQ(fields(foundation::setting("window")), fields(last));

    // The same writer must still accept reports after a completed wait, and a size alone keeps the
    // stored position.
    writer.remember({1200, 800, {}, {}});
    ASSERT_TRUE(writer.wait_written(std::chrono::seconds(30)));
    EXPECT_EQ(fields(stored_on_disk()),
              fields(Json{{"other", "kept"}, {"width", 1200}, {"height", 800}, {"x", 408}, {"y", 418}}));
}

}  // namespace
}  // namespace quillora::app
