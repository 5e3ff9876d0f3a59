#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace quillora::bench {

// A field of /proc/self/status in MiB (VmRSS, VmHWM); 0 when it is not there.
inline double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    return 0.0;
}

}  // namespace quillora::bench
