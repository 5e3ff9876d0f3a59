#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quillora::recap {

// The title shown in the archive list: the first line that is not a "---" heading and keeps some
// text once "#" and "*" are stripped from its ends; at most 90 characters; "" when there is none.
std::string recap_title(std::string_view recap);

// The recap editor's (title, body): a leading title marker is passed over, the first non-empty line
// after it is the title and the rest the body; ("", whole text) when that line is a heading.
std::pair<std::string, std::string> split_recap(std::string_view recap);

}  // namespace quillora::recap
