#include "backend/recordings_list.h"

#include <algorithm>
#include <vector>

#include "engine/common/python_number.h"
#include "engine/common/session_timestamp.h"

namespace quillora::backend {

namespace fs = std::filesystem;

namespace {

struct WavFile {
    fs::path path;
    fs::file_time_type modified;
};

// "call_*.wav" directly in the folder, newest first; equal times keep the folder's order.
std::vector<WavFile> session_wavs_newest_first(const fs::path& recordings_dir) {
    std::vector<WavFile> wavs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("call_") || !name.ends_with(".wav")) continue;
        std::error_code stat_error;
        const auto modified = fs::last_write_time(entry.path(), stat_error);
        if (stat_error) continue;  // gone since the folder was read
        wavs.push_back({entry.path(), modified});
    }
    std::stable_sort(wavs.begin(), wavs.end(),
                     [](const WavFile& a, const WavFile& b) { return a.modified > b.modified; });
    return wavs;
}

}  // namespace

nlohmann::ordered_json recordings_awaiting_recap(const fs::path& recordings_dir, const fs::path& recaps_dir) {
    auto rows = nlohmann::ordered_json::array();
    for (const WavFile& wav : session_wavs_newest_first(recordings_dir)) {
        if (rows.size() == MAX_LISTED_RECORDINGS) break;
        const std::string ts = wav.path.stem().string().substr(std::string("call_").size());
        if (ts.find("_part") != std::string::npos) continue;
        std::error_code ec;
        if (fs::exists(recaps_dir / ("recap_" + ts + ".txt"), ec)) continue;
        const auto bytes = fs::file_size(wav.path, ec);
        if (ec) continue;  // gone since the folder was read
        rows.push_back({{"ts", ts},
                        {"date", common::session_date_label(ts)},
                        {"size_mb", common::round_half_even(static_cast<double>(bytes) / 1048576.0, 1)}});
    }
    return rows;
}

}  // namespace quillora::backend
