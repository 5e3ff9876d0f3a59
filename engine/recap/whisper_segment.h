#pragma once

#include <string>
#include <vector>

namespace quillora::recap {

// One transcript segment: seconds from the start of the whole recording, trimmed text, and whether
// it passed the quality filter.
struct WhisperSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    bool keep = true;
};

using WhisperSegments = std::vector<WhisperSegment>;

}  // namespace quillora::recap
