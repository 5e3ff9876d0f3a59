/*
 * Finds the processes of the effective user by walking the numeric folders of /proc, and tests
 * whether a pid is in use. Processes may end during the walk, so an entry that cannot be read is
 * skipped.
 */
#include "platform/own_processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillora::platform {

std::vector<OwnProcess> list_own_processes() {
    std::vector<OwnProcess> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.empty()) continue;  // ended, or a kernel thread
        OwnProcess p;
        p.pid = std::stoi(name);
        // Each argument ends with a NUL: "a\0\0b\0" gives "a", "" and "b", and the last NUL adds
        // no further entry.
        for (std::size_t at = 0; at < cmdline.size();) {
            const std::size_t nul = cmdline.find('\0', at);
            p.argv.push_back(cmdline.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
            if (nul == std::string::npos) break;
            at = nul + 1;
        }
        found.push_back(std::move(p));
    }
    return found;
}

// Signal 0 only tests; EPERM means the process exists but belongs to someone else. Pids of 0 and
// below would address process groups.
bool process_exists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace quillora::platform
