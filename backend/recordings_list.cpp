#include "backend/recordings_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "engine/common/python_number.h"

namespace quillora::backend {

namespace fs = std::filesystem;

namespace {

struct WavFile {
    fs::path path;
    fs::file_time_type modified;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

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

std::string session_date_label(const std::string& ts) {
    const bool shaped = ts.size() == 15 && ts[8] == '_' &&
                        std::all_of(ts.begin(), ts.end(), [i = 0](char c) mutable {
                            return i++ == 8 || std::isdigit(static_cast<unsigned char>(c));
                        });
    if (!shaped) return ts;
    const int year = std::stoi(ts.substr(0, 4)), month = std::stoi(ts.substr(4, 2)), day = std::stoi(ts.substr(6, 2));
    const int hour = std::stoi(ts.substr(9, 2)), minute = std::stoi(ts.substr(11, 2)), second = std::stoi(ts.substr(13, 2));
    // A calendar time: no leap seconds, so a second of 60 does not read as one.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return ts;
    char label[64];
    std::snprintf(label, sizeof label, "%02d/%02d/%04d %02d:%02d", day, month, year, hour, minute);
    return label;
}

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
                        {"date", session_date_label(ts)},
                        {"size_mb", common::round_half_even(static_cast<double>(bytes) / 1048576.0, 1)}});
    }
    return rows;
}

}  // namespace quillora::backend
