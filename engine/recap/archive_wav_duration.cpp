#include "engine/recap/archive_wav_duration.h"

#include "engine/audio/wav_file.h"
#include "engine/audio/wav_header.h"

namespace quillora::recap {

namespace {

double duration_from(const audio::WavHeader& header) {
    // Only integer PCM, plain or in the extensible form, is a recording here; a float or
    // compressed WAV has no duration to show.
    if (header.sample_format != audio::WAVE_FORMAT_PCM) return 0.0;
    const audio::WavInfo info = audio::wav_info(header, {});
    const int rate = info.sample_rate == 0 ? audio::SAMPLE_RATE : info.sample_rate;
    return static_cast<double>(info.frames) / rate;
}

}  // namespace

double wav_duration_seconds(const std::optional<std::filesystem::path>& path) {
    if (!path) return 0.0;
    try {
        return duration_from(audio::read_wav_header(*path));
    } catch (...) {
        return 0.0;
    }
}

double wav_duration_seconds(int fd, std::int64_t file_size) {
    try {
        return duration_from(audio::read_wav_header(fd, file_size, "(archive recording)"));
    } catch (...) {
        return 0.0;
    }
}

}  // namespace quillora::recap
