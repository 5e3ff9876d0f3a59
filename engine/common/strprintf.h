#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillora::common {

namespace detail {
std::string vformat_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// std::string and paths go to "%s" as C strings; everything else passes through.
inline const char* printf_arg(const std::string& s) { return s.c_str(); }
inline const char* printf_arg(const std::filesystem::path& p) { return p.c_str(); }
template <class T>
    requires std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>
inline T printf_arg(T v) { return v; }
}  // namespace detail

// printf-style formatting that also takes std::string and std::filesystem::path for "%s". Numbers come
// out the same in every locale (a decimal point, no grouping), whatever locale the process runs in.
template <class... A>
std::string strprintf(const char* fmt, const A&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if constexpr (sizeof...(A) == 0) return std::string(fmt);
    else return detail::vformat_printf(fmt, detail::printf_arg(args)...);
#pragma GCC diagnostic pop
}

}  // namespace quillora::common
