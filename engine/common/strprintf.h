#pragma once

#include <cstdarg>
#include <string>

namespace quillora::common {

// printf-style formatting into a std::string, checked by the compiler (-Wformat): pass a std::string as
// s.c_str() and a path as p.c_str(). Numbers come out the same in every locale (a decimal point, no
// grouping), whatever locale the process runs in. Never throws but std::bad_alloc.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same over an argument list, for other checked entry points (the logger's).
std::string vstrprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace quillora::common
