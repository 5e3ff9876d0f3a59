/*
 * Reads back media files for the tests through ffprobe and ffmpeg, and writes WAV inputs for them.
 * The inspecting functions go through run_tool, which returns a tool's stdout or throws with its
 * stderr, so a broken file ends the test with the tool's own message. Stream facts come from
 * ffprobe's JSON, pixel colours from raw RGB bytes of a tiny crop. The WAV writers make either
 * real silence or a file with a true header and no stored samples.
 */
#include "tests/screen/media_probe.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "engine/audio/wav_file.h"
#include "engine/common/process.h"

namespace quillora::testing {

namespace {

std::string run_tool(std::vector<std::string> argv) {
    common::SpawnOptions options;
    options.argv = std::move(argv);
    options.stdout_mode = common::StreamMode::Pipe;
    // Kept apart from stdout, which may carry raw pixels, and quoted in the exception.
    options.stderr_mode = common::StreamMode::Pipe;
    const auto result = common::run_process(options, std::chrono::seconds(60));
    if (result.exit_code != 0) throw std::runtime_error(options.argv[0] + " failed: " + result.err);
    return result.out;
}

// ffprobe prints times as strings ("2.000000") and sizes as numbers, so both forms are read. Text
// that is no number, such as "N/A", makes stod throw and yields the fallback, as a missing key
// does.
double number_of(const nlohmann::json& j, const char* key, double fallback = 0.0) {
    if (!j.contains(key)) return fallback;
    const auto& v = j.at(key);
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            return std::stod(v.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

// A 2x2 crop (4:2:0 video cannot be cropped to one pixel) of which the first pixel is read.
constexpr size_t CROP_BYTES = 2 * 2 * 3;
std::string crop_at(int x, int y) { return "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y); }

// Writes the lowest byte first, as RIFF requires: 32000 is 0x7D00 and goes out in 4 bytes as 00 7D
// 00 00. At most 4 bytes may be asked for, since shifting a 32-bit value by 32 is undefined.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<StreamInfo> probe_streams(const std::filesystem::path& media) {
    const auto info = nlohmann::json::parse(run_tool(
        {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", media.string()}));
    // Some containers, Matroska among them, give no duration per stream; this one then stands in.
    const double container_duration = number_of(info.value("format", nlohmann::json::object()), "duration");
    std::vector<StreamInfo> streams;
    for (const auto& s : info.at("streams")) {
        StreamInfo stream;
        stream.codec_type = s.value("codec_type", "");
        stream.codec_name = s.value("codec_name", "");
        stream.width = s.value("width", 0);
        stream.height = s.value("height", 0);
        stream.start_time = number_of(s, "start_time");
        stream.duration = number_of(s, "duration", container_duration);
        if (stream.codec_type == "video") {
            // Lists the frames by decoding them, so that the count reflects what can be played and
            // not what a header claims.
            const auto frames = nlohmann::json::parse(run_tool(
                {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                 "-print_format", "json", media.string()}));
            for (const auto& f : frames.at("frames")) stream.frame_times.push_back(number_of(f, "pts_time"));
            stream.frames = static_cast<long long>(stream.frame_times.size());
        }
        streams.push_back(stream);
    }
    return streams;
}

std::optional<StreamInfo> first_stream(const std::vector<StreamInfo>& streams, const std::string& type) {
    for (const auto& s : streams)
        if (s.codec_type == type) return s;
    return std::nullopt;
}

Rgb pixel_at(const std::filesystem::path& video, double seconds, int x, int y) {
    const std::string out = run_tool({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", video.string(),
                                      "-frames:v", "1", "-vf", crop_at(x, y), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Seeking past the end can leave the output empty with exit status 0, so the size has to be
    // checked here.
    if (out.size() < 3) throw std::runtime_error("no frame at " + std::to_string(seconds) + " s");
    return {static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]),
            static_cast<unsigned char>(out[2])};
}

std::vector<Rgb> pixel_series(const std::filesystem::path& video, int x, int y) {
    // passthrough keeps one output picture per decoded frame; a constant-rate output could repeat
    // or drop some, and the series would no longer line up with frame_times.
    const std::string out = run_tool({"ffmpeg", "-v", "error", "-i", video.string(), "-an", "-fps_mode", "passthrough",
                                      "-vf", crop_at(x, y), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<Rgb> colours;
    // Each picture is 12 bytes, so 36 bytes give three colours; an incomplete picture at the end
    // is ignored.
    for (size_t i = 0; i + CROP_BYTES <= out.size(); i += CROP_BYTES)
        colours.push_back({static_cast<unsigned char>(out[i]), static_cast<unsigned char>(out[i + 1]),
                           static_cast<unsigned char>(out[i + 2])});
    return colours;
}

// The worst channel decides and the limit is inclusive: with tolerance 12, {200,40,60} matches
// {212,40,60} but not {213,40,60}.
bool close_to(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

void write_silent_wav(const std::filesystem::path& path, double seconds) {
    // The cast drops any fraction of a sample.
    audio::save_wav(audio::AudioTrack(static_cast<size_t>(seconds * audio::SAMPLE_RATE), 0.0f), path);
}

// The size fields are 32 bits wide, so frames * 2 + 36 must fit in them. Five minutes at 16000 Hz
// is 4,800,000 frames, or 9,600,000 data bytes.
void write_sparse_wav(const std::filesystem::path& path, int rate, long long frames) {
    const auto data_bytes = static_cast<std::uint32_t>(frames * 2);
    {
        std::ofstream out(path, std::ios::binary);
        out.write("RIFF", 4);
        // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and
        // 8 for the data header, 36 in all, plus the samples.
        put_le(out, 36 + data_bytes, 4);
        out.write("WAVEfmt ", 8);
        put_le(out, 16, 4);
        put_le(out, 1, 2);  // PCM
        put_le(out, 1, 2);  // mono
        put_le(out, static_cast<std::uint32_t>(rate), 4);
        put_le(out, static_cast<std::uint32_t>(rate) * 2, 4);
        put_le(out, 2, 2);
        put_le(out, 16, 2);
        out.write("data", 4);
        put_le(out, data_bytes, 4);
    }
    // The stream above is closed by now, so the 44 header bytes are written before the file grows.
    // The added range reads as zeros.
    std::filesystem::resize_file(path, 44 + static_cast<std::uintmax_t>(data_bytes));
}

}  // namespace quillora::testing
