/*
 * Turns times into 15-character local-time names and back, checks names that come from elsewhere,
 * and picks a name no session file uses. Parsing relies on the label function, which hands back
 * its input unchanged when that is no real date and time. The reserve overloads all end in the
 * last one, which steps forward second by second under a process-wide lock and remembers the names
 * it handed out.
 */
#include "engine/common/session_timestamp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "engine/common/text.h"

namespace quillora::common {

namespace {

// 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, or the index leaves the table; the caller tests the month before
    // the day for this reason.
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

}  // namespace

std::string format_session_timestamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
    return buf;
}

std::optional<std::time_t> parse_session_timestamp(const std::string& ts) {
    // A real label never equals its input: 20240229_134501 becomes "29/02/2024 13:45". Passing
    // this test also means the substrings below are all digits.
    if (session_date_label(ts) == ts) return std::nullopt;  // not of the form, or no real date and time
    std::tm local{};
    local.tm_year = std::stoi(ts.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(ts.substr(4, 2)) - 1;
    local.tm_mday = std::stoi(ts.substr(6, 2));
    local.tm_hour = std::stoi(ts.substr(9, 2));
    local.tm_min = std::stoi(ts.substr(11, 2));
    local.tm_sec = std::stoi(ts.substr(13, 2));
    // With -1, mktime works out whether summer time applies; the 0 left by the initializer would
    // shift summer times by an hour.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

std::string session_date_label(const std::string& ts) {
    const bool shaped = ts.size() == 15 && ts[8] == '_' &&
                        std::all_of(ts.begin(), ts.end(), [i = 0](char c) mutable {
                            // The counter lets position 8, the underscore, through and demands a
                            // digit everywhere else, so stoi cannot throw below.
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
    // Seconds are checked above but not shown, so two sessions of the same minute share a label.
    std::snprintf(label, sizeof label, "%02d/%02d/%04d %02d:%02d", day, month, year, hour, minute);
    return label;
}

bool is_safe_session_timestamp(std::string_view ts) {
    if (ts.empty() || ts == "." || ts == "..") return false;
    // Taken as unsigned, bytes of 0x80 and above pass; as signed char they would be negative and
    // fail the 0x20 test.
    for (unsigned char c : ts) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

bool is_listable_session_timestamp(std::string_view ts) { return is_valid_utf8(ts) && is_safe_session_timestamp(ts); }

namespace {

bool timestamp_in_use(const std::vector<SessionFilePlace>& places, const std::string& ts) {
    for (const SessionFilePlace& place : places) {
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty range and so counts
        // as holding no files.
        for (const auto& entry : std::filesystem::directory_iterator(place.folder, ec)) {
            const std::string name = entry.path().filename().string();
            for (const std::string& prefix : place.prefixes) {
                const std::string stem = prefix + ts;
                // The name must go on after the stem: with an empty prefix, 20240229_134501.wav
                // and 20240229_134501_a.wav count, but 20240229_1345012.wav does not.
                if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0) {
                    char next = name[stem.size()];
                    if (next == '.' || next == '_') return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

std::string reserve_session_timestamp(const std::vector<SessionFilePlace>& places) {
    return reserve_session_timestamp_if(places, [](const std::string&) { return true; });
}

std::string reserve_session_timestamp_if(const std::vector<SessionFilePlace>& places,
                                         const std::function<bool(const std::string& ts)>& take) {
    return reserve_session_timestamp_if(places, take, std::time(nullptr));
}

std::string reserve_session_timestamp_if(const std::vector<SessionFilePlace>& places,
                                         const std::function<bool(const std::string& ts)>& take, std::time_t from) {
    static std::mutex mutex;
    static std::set<std::string> handed_out;
    // Held through the search, take and the insert, so two threads cannot settle on the same name.
    std::lock_guard lock(mutex);
    for (std::time_t t = from;; ++t) {
        std::string ts = format_session_timestamp(t);
        // The set holds names, not times: when clocks go back, two times an hour apart give the
        // same name, and the second is skipped.
        if (handed_out.count(ts) || timestamp_in_use(places, ts)) continue;
        if (!take(ts)) continue;
        if (timestamp_in_use(places, ts)) continue;  // a file appeared meanwhile; take's claim is replaced
        // Recorded only once accepted, so a name that take turned down can be tried again by a
        // later call.
        handed_out.insert(ts);
        return ts;
    }
}

}  // namespace quillora::common
