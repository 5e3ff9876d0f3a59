/*
 * Turns the calling thread's stack into indented text, outermost call first, with C++ names
 * demangled where possible.
 */
#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace quillora::platform {

namespace {

// "binary(_ZN3foo3barEv+0x12) [0x...]" becomes "binary(foo::bar()+0x12) [0x...]".
std::string readable_frame(const std::string& frame) {
    const size_t open = frame.find('(');
    // Searching from the parenthesis keeps a '+' in the binary's path from matching.
    const size_t plus = frame.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
    const std::string mangled = frame.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                std::free);
    // A plain C name such as "main" does not demangle, so its frame stays as it was.
    if (status != 0 || !name) return frame;
    return frame.substr(0, open + 1) + name.get() + frame.substr(plus);
}

}  // namespace

std::string current_stack_text(int skip_frames) {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    // One malloc block holds the pointers and their strings, so a single free releases both.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string text;
    if (!symbols) return text;
    // Frame 0 is this function: with count 5 and skip_frames 1, frames 4, 3 and 2 are written.
    for (int i = count - 1; i > skip_frames; --i) text += "  " + readable_frame(symbols.get()[i]) + "\n";
    return text;
}

}  // namespace quillora::platform
