// The desktop actions' refusals, decided before the desktop is asked; what the desktop then does is
// tested with the real program (program/).
#include <gtest/gtest.h>

#include <fstream>

#include "app/api.h"
#include "app/recap_export.h"
#include "engine/foundation/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/window/recording_operations.h"

namespace quillora::app {
namespace {

using Json = nlohmann::ordered_json;

// The refused values cover a wrong scheme, changed letter case, a leading space, a missing slash
// after the host, a longer host name, other paths and a file address. The number and the null must
// give false as well; an exception from open_link would fail the test.
TEST(DesktopActions, OpenLinkRefusesEverythingOutsideTheFourPrefixes) {
    testing::RecordingOperations controller;
    Api api(controller);
    for (const Json& url : {Json("http://platform.openai.com/"), Json("HTTPS://platform.openai.com/"),
                           Json("https://Platform.openai.com/"), Json(" https://platform.openai.com/"),
                           Json("https://platform.openai.com"), Json("https://platform.openai.com.evil.example/"),
                           Json("https://www.gyan.dev/"), Json("https://www.gyan.dev/other/ffmpeg/"),
                           Json("file:///etc/passwd"), Json(42), Json(nullptr)}) {
        SCOPED_TRACE(url.dump());
        EXPECT_FALSE(api.open_link(url));
    }
    for (const auto prefix : _ALLOWED_LINK_PREFIXES) {
        EXPECT_TRUE(prefix.starts_with("https://"));
        EXPECT_TRUE(prefix.ends_with("/"));
    }
}

TEST(DesktopActions, OpenMediaNeedsTheWantedFileOnDisk) {
    testing::TempDir dir;
    std::ofstream(dir / "call.wav") << "RIFF";
    testing::RecordingOperations controller;
    Api api(controller);
    // In turn: no files record at all; a video wanted while only the WAV exists, which is no
    // substitute; a WAV wanted where only a video path is given; a path whose file was never
    // written; empty paths with a null kind.
    const struct {
        Json files, kind;
    } cases[] = {
        {nullptr, "wav"},
        {Json{{"ts", "t"}, {"wav", (dir / "call.wav").string()}, {"video", nullptr}}, "video"},
        {Json{{"ts", "t"}, {"wav", nullptr}, {"video", (dir / "call.mp4").string()}}, "wav"},
        {Json{{"ts", "t"}, {"wav", (dir / "gone.wav").string()}, {"video", nullptr}}, "audio"},
        {Json{{"ts", "t"}, {"wav", ""}, {"video", ""}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.dump() + " " + c.kind.dump());
        controller.answers["session_files"] = c.files;
        EXPECT_FALSE(api.open_media("t", c.kind));
    }
}

TEST(DesktopActions, OpenFolderOfAMissingExtensionFolderAnswersFalse) {
    testing::RecordingOperations controller;
    // The settings name a folder that is never created, so the answer depends on the disk and not
    // on the setting being present.
    controller.answers["settings"] = Json{{"extension_dir", (foundation::APP_DIR / "no-such-extension").string()}};
    EXPECT_FALSE(Api(controller).open_folder("extension"));
}

TEST(DesktopActions, SaveRecapFileShowsNoDialogWithoutRecapOrWindow) {
    testing::RecordingOperations controller;
    Api api(controller);
    // Only the third detail has text to save, so its false comes from the absent window; null and
    // the empty recap have nothing to export.
    for (const Json& detail : {Json(), Json{{"recap", ""}}, Json{{"recap", "Testo"}}}) {
        SCOPED_TRACE(detail.dump());
        controller.answers["session_detail"] = detail;
        EXPECT_FALSE(api.save_recap_file("20260101_101010"));  // no window yet
    }
}

TEST(RecapExport, WritesEveryLineBreakAsCrLfInUtf8) {
    // An existing "\r\n" must stay one break and not grow to "\r\r\n", a lone "\r" counts as a
    // break, and "\n\n" stays two breaks.
    const struct {
        std::string text, want;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"}, {"a\r\nb", "a\r\nb"}, {"a\rb", "a\r\nb"}, {"\n\n", "\r\n\r\n"},
        {"caffè ☕ 🎉", "caffè ☕ 🎉"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(with_crlf_line_ends(c.text), c.want) << c.text;

    testing::TempDir dir;
    // The old content is 37 bytes and the new one 18, so a write that did not truncate the file
    // would leave a visible tail.
    std::ofstream(dir / "recap.txt") << "an older, longer content that must go";
    write_exported_recap(dir / "recap.txt", "Titolo\nè fatto\n");
    std::ifstream in(dir / "recap.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Titolo\r\n\xC3\xA8 fatto\r\n");
    // The parent folder does not exist; the export reports that by throwing instead of creating
    // it.
    EXPECT_THROW(write_exported_recap(dir / "missing" / "recap.txt", "x"), std::system_error);
}

TEST(RecapExport, SuggestsTheTitleAsFileName) {
    // The 79 letters are followed by è in bytes 80 and 81, so a cut after 80 bytes would leave
    // half a character; the expected name drops è whole.
    const std::string long_title = std::string(79, 'a') + "\xC3\xA8" + "zzz";  // a cut would fall inside è
    // Characters unfit for a file name act as spaces, and runs of white space shrink to one:
    // "budget/tempi <bozza>?" gives "budget tempi bozza". Leading dots go too. A title with
    // nothing left, such as "///", falls back to "recap_" and the session's timestamp.
    const struct {
        const char* title;
        std::string want;
    } cases[] = {
        {"Riunione di prova", "Riunione di prova.txt"},
        {"Q3: budget/tempi <bozza>?", "Q3 budget tempi bozza.txt"},
        {"  Caff\xC3\xA8\t\n e  piani  ", "Caff\xC3\xA8 e piani.txt"},
        {"..hidden", "hidden.txt"},
        {"", "recap_20261217_143000.txt"},
        {"///", "recap_20261217_143000.txt"},
        {long_title.c_str(), std::string(79, 'a') + ".txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(suggested_recap_file_name(c.title, "20261217_143000"), c.want) << c.title;
}

}  // namespace
}  // namespace quillora::app
