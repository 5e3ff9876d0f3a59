#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillora::foundation {

// The common .env syntax: NAME=value lines, an optional "export " before the name, blank lines and
// "#" comment lines, values bare (a " #" starts a comment), in single quotes (taken as written) or in
// double quotes (with \n \t \r \" \\ escapes); quoted values may span lines.
struct DotenvEntry {
    std::string name;
    std::string value;
};

struct DotenvContent {
    std::vector<DotenvEntry> entries;      // in file order
    std::vector<int> unparsed_lines;       // 1-based numbers of the lines that were skipped
};

DotenvContent parse_dotenv(std::string_view text);

}  // namespace quillora::foundation
