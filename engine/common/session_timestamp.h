#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::common {

// "%Y%m%d_%H%M%S" of a local time.
std::string format_session_timestamp(std::time_t t);
// The local time that ts ("%Y%m%d_%H%M%S") names; none for anything else.
std::optional<std::time_t> parse_session_timestamp(const std::string& ts);

// ts ("%Y%m%d_%H%M%S") as "%d/%m/%Y %H:%M", or ts itself when it does not read as that form or names
// no valid date and time. The one label of a session in the page and the extension's list.
std::string session_date_label(const std::string& ts);

// Whether a timestamp that came from outside (the page, an HTTP request) may name a file: not empty,
// not "." or "..", and free of "/", "\\", ":", NUL and control characters.
bool is_safe_session_timestamp(std::string_view ts);

// Whether a timestamp read from a file name may be listed: text (lists are answered as JSON) that
// is also safe as above, so that whatever is listed can be acted on by its timestamp.
bool is_listable_session_timestamp(std::string_view ts);

// A folder where sessions keep files, and how their names begin: prefix + ts + "." or "_".
struct SessionFilePlace {
    std::filesystem::path folder;
    std::vector<std::string> prefixes;
};

// A session timestamp for "now" that no other session has: when any file of that timestamp exists in
// one of the places or was handed out before by this process, the next free second is taken.
std::string reserve_session_timestamp(const std::vector<SessionFilePlace>& places);
// The same search, where take(ts) may still turn a free timestamp down (false: try the next second).
// take runs under the search's own lock, so it must not search again.
std::string reserve_session_timestamp_if(const std::vector<SessionFilePlace>& places,
                                         const std::function<bool(const std::string& ts)>& take);
// The same search from the second `from` on instead of now.
std::string reserve_session_timestamp_if(const std::vector<SessionFilePlace>& places,
                                         const std::function<bool(const std::string& ts)>& take, std::time_t from);

}  // namespace quillora::common
