#pragma once

#include <string>
#include <vector>

namespace quillora::platform {

// A process of this user and the arguments it was started with.
struct OwnProcess {
    int pid = 0;
    std::vector<std::string> argv;
};

// The processes of this user now running (this one included); one that ends while listed is left
// out. Never throws.
std::vector<OwnProcess> list_own_processes();

// Whether the process pid still exists. Never throws.
bool process_exists(int pid);

}  // namespace quillora::platform
