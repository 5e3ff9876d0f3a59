#include "backend/recordings_list.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "backend/backend_log.h"
#include "engine/common/ffmpeg_output_check.h"
#include "engine/common/kept_original.h"
#include "engine/common/python_number.h"
#include "engine/common/session_timestamp.h"
#include "engine/common/utf8_lossy.h"

namespace quillora::backend {

namespace fs = std::filesystem;

namespace {

struct Recording {
    fs::path path;
    std::string ts;
    fs::file_time_type modified;
};

bool is_session_wav_name(const std::string& name) { return name.starts_with("call_") && name.ends_with(".wav"); }

// "call_*.wav" directly in the folder, and the kept originals (recording_ext_<ts>.webm) of uploads whose
// conversion failed and that have no WAV, newest first; equal times keep the folder's order. A kept
// original is offered only while there is room to convert it: on a full disk reprocessing it could
// only fail again.
std::vector<Recording> recordings_newest_first(const fs::path& recordings_dir) {
    std::vector<Recording> found;
    std::optional<bool> room_to_convert;  // asked once, and only when there is a kept original
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings_dir, ec)) {
        const std::string name = entry.path().filename().string();
        std::string ts;
        if (is_session_wav_name(name)) {
            ts = entry.path().stem().string().substr(std::string("call_").size());
        } else if (common::is_kept_original_name(name)) {
            ts = entry.path().stem().string().substr(common::KEPT_ORIGINAL_PREFIX.size());
            std::error_code exists_error;
            if (fs::exists(recordings_dir / ("call_" + ts + ".wav"), exists_error) ||
                !common::is_kept_original(entry.path()))
                continue;  // listed through its WAV, or still being converted
            if (!room_to_convert) room_to_convert = !common::disk_is_full(recordings_dir, "");
            if (!*room_to_convert) continue;
        } else {
            continue;
        }
        if (!common::is_listable_session_timestamp(ts)) {
            backend_log.warning("Recordings: %s left out, its name holds no usable timestamp", common::utf8_lossy(name).c_str());
            continue;
        }
        std::error_code stat_error;
        const auto modified = fs::last_write_time(entry.path(), stat_error);
        if (stat_error) continue;  // gone since the folder was read
        found.push_back({entry.path(), std::move(ts), modified});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Recording& a, const Recording& b) { return a.modified > b.modified; });
    return found;
}

}  // namespace

nlohmann::ordered_json recordings_awaiting_recap(const fs::path& recordings_dir, const fs::path& recaps_dir) {
    auto rows = nlohmann::ordered_json::array();
    for (const Recording& recording : recordings_newest_first(recordings_dir)) {
        if (rows.size() == MAX_LISTED_RECORDINGS) break;
        const std::string& ts = recording.ts;
        if (ts.find("_part") != std::string::npos) continue;
        std::error_code ec;
        if (fs::exists(recaps_dir / ("recap_" + ts + ".txt"), ec)) continue;
        const auto bytes = fs::file_size(recording.path, ec);
        if (ec) continue;  // gone since the folder was read
        rows.push_back({{"ts", ts},
                        {"date", common::session_date_label(ts)},
                        {"size_mb", common::round_half_even(static_cast<double>(bytes) / 1048576.0, 1)}});
    }
    return rows;
}

}  // namespace quillora::backend
