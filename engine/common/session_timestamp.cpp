#include "engine/common/session_timestamp.h"

#include <mutex>
#include <set>
#include <system_error>

namespace quillora::common {

std::string format_session_timestamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
    return buf;
}

bool is_safe_session_timestamp(std::string_view ts) {
    if (ts.empty() || ts == "." || ts == "..") return false;
    for (unsigned char c : ts) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

namespace {

bool timestamp_in_use(const std::filesystem::path& folder,
                      std::initializer_list<std::string_view> prefixes, const std::string& ts) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        for (auto prefix : prefixes) {
            const std::string stem = std::string(prefix) + ts;
            if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0) {
                char next = name[stem.size()];
                if (next == '.' || next == '_') return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string reserve_session_timestamp(const std::filesystem::path& folder,
                                      std::initializer_list<std::string_view> prefixes) {
    static std::mutex mutex;
    static std::set<std::string> handed_out;
    std::lock_guard lock(mutex);
    for (std::time_t t = std::time(nullptr);; ++t) {
        std::string ts = format_session_timestamp(t);
        if (handed_out.count(ts) || timestamp_in_use(folder, prefixes, ts)) continue;
        handed_out.insert(ts);
        return ts;
    }
}

}  // namespace quillora::common
