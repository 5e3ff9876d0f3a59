#include "engine/recap/archive_wav_duration.h"

#include "engine/audio/wav_file.h"
#include "engine/audio/wav_header.h"

namespace quillora::recap {

double wav_duration_seconds(const std::optional<std::filesystem::path>& path) {
    if (!path) return 0.0;
    try {
        // Only integer PCM, plain or in the extensible form, is a recording here; a float or
        // compressed WAV has no duration to show.
        const audio::WavHeader header = audio::read_wav_header(*path);
        if (header.sample_format != audio::WAVE_FORMAT_PCM) return 0.0;
        const audio::WavInfo info = audio::wav_info(header, *path);
        const int rate = info.sample_rate == 0 ? audio::SAMPLE_RATE : info.sample_rate;
        return static_cast<double>(info.frames) / rate;
    } catch (...) {
        return 0.0;
    }
}

}  // namespace quillora::recap
