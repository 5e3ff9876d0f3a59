#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora::testing {

// A system call that the kernel is to refuse with error, as an older kernel or a container's seccomp
// filter does; with flag_argument >= 0, only when that argument holds one of flags.
struct RefusedCall {
    int number;
    int error;
    int flag_argument = -1;
    std::uint32_t flags = 0;
};

// From now on the kernel refuses these calls to this process, on every thread, and to its children:
// for a death test's child, as it cannot be undone. False when no filter could be loaded.
inline bool refuse_system_calls(const std::vector<RefusedCall>& calls) {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const RefusedCall& call : calls) {
        const auto number = static_cast<std::uint32_t>(call.number);
        const std::uint32_t refusal = SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(call.error);
        if (call.flag_argument < 0) {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, refusal));
            continue;
        }
        // The argument's low half (little-endian); another call of this number is let through.
        const auto argument = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * call.flag_argument);
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.flags, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, refusal));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

}  // namespace quillora::testing
