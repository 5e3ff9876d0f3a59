// Uploads stored into a recordings folder on a small disk of its own (a tmpfs in this test process's
// private mount namespace), with the real ffmpeg filling it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/common/process.h"
#include "tests/backend/media.h"
#include "tests/backend/running_service.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/temp_dir.h"

namespace quillora::backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::file_bytes;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::size_t PAGE = 4096;
constexpr std::size_t FFMPEG_WRITE_BUFFER = 32768;

std::size_t pages(std::size_t bytes) { return (bytes + PAGE - 1) / PAGE; }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The size of the session WAV that ffmpeg makes of audio, measured on a disk with room.
std::size_t session_wav_size(const fs::path& audio, const fs::path& scratch) {
    common::SpawnOptions options;
    options.argv = {"ffmpeg", "-y", "-loglevel", "error", "-i", audio.string(), "-vn", "-ac", "1", "-ar", "16000",
                    "-acodec", "pcm_s16le", (scratch / "measure.wav").string()};
    if (common::run_process(options, std::chrono::seconds(60)).exit_code != 0) return 0;
    return fs::file_size(scratch / "measure.wav");
}

TEST(UploadToFullDisk, TheConversionFailsAsDiskFullAndTheOriginalStays) {
    TempDir media, home, temp;
    const std::string audio = testing::make_media(
        media / "a.webm", {"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:a", "libopus", "-f", "webm"});
    const std::size_t wav = session_wav_size(media / "a.webm", media.path());
    ASSERT_GT(wav, 0u);
    // ffmpeg writes in blocks of 32 KiB and the last, partial one with the file's end: a disk one
    // page short of the WAV fails only that last write, after which ffmpeg still ends with status 0.
    ASSERT_NE(wav % FFMPEG_WRITE_BUFFER, 0u);

    struct Case {
        const char* name;
        std::size_t wav_pages;  // room for the WAV beside the moved original
        bool stored;
    };
    const Case cases[] = {
        {"room for it all", pages(wav) + 4, true},
        {"full long before the end (ffmpeg fails)", 16, false},
        {"one page short (ffmpeg reports success)", pages(wav) - 1, false},
    };
    const fs::path recordings = home / "Quillora" / "recordings";
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PrivateTmpfs disk(recordings, (pages(audio.size()) + c.wav_pages) * PAGE);
        if (!disk.unavailable().empty()) GTEST_SKIP() << "no private mount namespace here: " << disk.unavailable();
        testing::RunningService service(home / "Quillora");

        const auto res = service.client()->Post(
            "/upload", httplib::MultipartFormDataItems{{"file", audio, "recording.webm", "audio/webm"}});
        ASSERT_TRUE(res);
        const json answer = json::parse(res->body);
        if (c.stored) {
            ASSERT_EQ(res->status, 200) << res->body;
            const std::string ts = answer["ts"];
            EXPECT_EQ(names_in(recordings), std::vector<std::string>{"call_" + ts + ".wav"});
            EXPECT_EQ(fs::file_size(recordings / ("call_" + ts + ".wav")), wav);
        } else {
            EXPECT_EQ(res->status, 500);
            const std::string error = answer["error"];
            ASSERT_TRUE(error.starts_with("estrazione audio fallita (disco pieno); originale salvato in recording_ext_"))
                << error;
            const std::string kept = error.substr(error.rfind(' ') + 1);
            EXPECT_EQ(names_in(recordings), std::vector<std::string>{kept}) << "no WAV, whole or cut, and no partial file";
            EXPECT_EQ(file_bytes(recordings / kept), audio);
            EXPECT_TRUE(json::parse(service.client()->Get("/recordings")->body).empty());
        }
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
}

}  // namespace
}  // namespace quillora::backend
