#include "tests/support/private_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quillora::testing {

namespace {

bool write_proc(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Enters a mount namespace of this process's own, once; empty when done, else why not.
std::string enter_private_mount_namespace() {
    static const std::string outcome = [] {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER;
        if (::unshare(flags) != 0) return failure("unshare");
        if (uid != 0 && !(write_proc("/proc/self/setgroups", "deny") &&
                          write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                          write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
            return std::string("cannot map this user into the namespace");
        // Nothing mounted here may reach the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("mount --make-rprivate /");
        return std::string();
    }();
    return outcome;
}

}  // namespace

PrivateTmpfs::PrivateTmpfs(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
    unavailable_ = enter_private_mount_namespace();
    if (!unavailable_.empty()) return;
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) unavailable_ = failure("mount tmpfs");
}

PrivateTmpfs::~PrivateTmpfs() {
    if (unavailable_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace quillora::testing
