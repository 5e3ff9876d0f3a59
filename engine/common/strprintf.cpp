#include "engine/common/strprintf.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace quillora::common {

namespace {

// The window's toolkit sets the process locale from the environment, which would turn "0.95" into
// "0,95" in log lines and ffmpeg arguments. Formatting runs under the "C" locale, for this thread only.
class ClassicLocaleScope {
public:
    ClassicLocaleScope() : previous_(classic() ? ::uselocale(classic()) : nullptr) {}
    ~ClassicLocaleScope() {
        if (previous_) ::uselocale(previous_);
    }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    static locale_t classic() {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);  // lives for the process
        return c;
    }
    locale_t previous_;
};

}  // namespace

std::string vstrprintf(const char* fmt, va_list args) {
    ClassicLocaleScope classic_numbers;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    return out;
}

std::string strprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vstrprintf(fmt, args);
    va_end(args);
    return out;
}

}  // namespace quillora::common
