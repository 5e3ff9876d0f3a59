#pragma once

#include <string_view>

namespace quillora::recap {

// The Python script that the diarization child runs: WAV path as its one argument, the access token
// as the first line of standard input, one JSON line of [start, end, speaker] turns on standard output.
extern const std::string_view DIARIZATION_SCRIPT;

}  // namespace quillora::recap
