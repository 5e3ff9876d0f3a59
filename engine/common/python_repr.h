#pragma once

#include <string>
#include <string_view>

namespace quillora::common {

// Python's repr of a text ('name', "it's", '\n' escaped), for log lines that quote a value as the
// original did. Bytes beyond ASCII are kept as they are.
std::string python_str_repr(std::string_view s);

}  // namespace quillora::common
