// Every number the program writes or reads must come out as it does in the "C" locale when the
// process runs in a decimal-comma locale, as the window's toolkit sets it from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "backend/recordings_list.h"
#include "engine/audio/audio_constants.h"
#include "engine/audio/mic_alignment.h"
#include "engine/common/python_number.h"
#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/settings.h"
#include "engine/recap/recap_cost.h"
#include "engine/screen/merge_command.h"
#include "tests/audio/seeded_noise.h"
#include "tests/support/decimal_comma_locale.h"
#include "tests/support/log_watch.h"
#include "tests/support/temp_dir.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the locale member lives exactly as long as one
// test body.
class InDecimalCommaLocale : public ::testing::Test {
protected:
    testing::DecimalCommaLocale locale;
};

TEST_F(InDecimalCommaLocale, CostAndRoundedFiguresKeepTheirValue) {
    EXPECT_EQ(recap::estimate_recap_cost_usd(600.0), 0.09);
    EXPECT_EQ(recap::estimate_recap_cost_usd(3600.0), 0.39);
    // The double nearest to 2.675 lies just below it, so 2.67 is correct; 1234.5 is an exact tie
    // and goes to the even 1234.
    EXPECT_EQ(common::round_half_even(2.675, 2), 2.67);
    EXPECT_EQ(common::round_half_even(1234.5), 1234.0);
    EXPECT_EQ(common::python_float_repr(0.95), "0.95");

    // The service's list of recordings gives each size in megabytes to one decimal.
    testing::TempDir dir;
    fs::create_directories(dir / "recordings");
    fs::create_directories(dir / "recaps");
    std::ofstream(dir / "recordings" / "call_20250101_120000.wav").close();
    // 1572864 is 1.5 * 1048576, and the extra 40000 bytes make about 1.538, so "1.5" proves both
    // the rounding and a megabyte of 1048576 bytes. Resizing sets the size without writing audio.
    fs::resize_file(dir / "recordings" / "call_20250101_120000.wav", 1572864 + 40000);
    const auto rows = backend::recordings_awaiting_recap(dir / "recordings", dir / "recaps");
    // Must stop the test on failure, because rows[0] is read next.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["size_mb"].dump(), "1.5");
}

TEST_F(InDecimalCommaLocale, LogFiguresUseADecimalPoint) {
    testing::LogWatch log;
    const audio::AudioTrack signal = testing::seeded_noise(3 * audio::SAMPLE_RATE, 3);
    // A shift of 800 samples is logged as 50 ms, which is 16000 samples per second. The confidence
    // is the figure with a fraction, where a decimal comma would show.
    audio::AudioTrack lb = signal, mb = testing::shifted(signal, 800);
    audio::_align_streams(lb, mb);
    EXPECT_TRUE(log.contains("shifted mic by 800 samples (50 ms) via auto (conf=0.99)")) << log.text();
}

TEST_F(InDecimalCommaLocale, MergeArgumentsUseADecimalPoint) {
    const screen::MergePlan plan = {{"mode", "copy"}, {"offset", 1.25}};
    const auto argv = screen::_merge_command("ffmpeg", "v.mkv", "a.wav", "out.mp4", plan);
    const auto at = std::find(argv.begin(), argv.end(), "-itsoffset");
    ASSERT_NE(at, argv.end());
    // The value is the argument right after its flag, written with three decimals: 1.25 becomes
    // "1.250", never "1,250".
    EXPECT_EQ(*(at + 1), "1.250");
}

TEST_F(InDecimalCommaLocale, SettingsNumbersAreReadAndWrittenUnchanged) {
    fs::create_directories(foundation::USER_DATA_DIR);
    // The file has to be in place before load_shared_settings, so that the fractions pass through
    // the reader.
    common::write_file_atomic(foundation::SETTINGS_FILE.string(),
                              R"({"mic_delay_ms": 12.5, "window": {"width": 900.75, "height": 640}})", 0600);
    foundation::load_shared_settings();
    // Checked before the whole-millisecond delay, since a parse that stopped at the decimal point
    // would also end in 12.
    EXPECT_EQ(foundation::setting("mic_delay_ms"), 12.5);
    EXPECT_EQ(audio::manual_mic_delay_ms(foundation::setting("mic_delay_ms")), 12);
    // Changing an unrelated key makes the settings be stored again, so the fractions loaded above
    // now pass through the writer too.
    foundation::change_settings([](foundation::Settings& s) { s["video_enabled"] = true; });
    const auto stored = foundation::Settings::parse(common::read_text_file(foundation::SETTINGS_FILE.string()));
    EXPECT_EQ(stored["mic_delay_ms"].dump(), "12.5");
    EXPECT_EQ(stored["window"].dump(), R"({"width":900.75,"height":640})");
}

}  // namespace
}  // namespace quillora
