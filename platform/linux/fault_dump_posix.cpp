// Fatal faults are dumped from a signal handler: only async-signal-safe calls from here on, with the
// stack text prepared by backtrace_symbols_fd straight into the held log descriptor.
#include "platform/fault_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace quillora::platform {

namespace {

int dump_fd = -1;  // held open until the process ends

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic fault)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
        default: return "fatal signal";
    }
}

void write_text(const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(dump_fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void write_number(long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof digits);
    char text[25];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    write_text(text);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (dump_fd >= 0) {
        write_text("Fatal fault: ");
        write_text(signal_name(sig));
        write_text(" in thread ");
        write_number(static_cast<long>(::syscall(SYS_gettid)));
        write_text("; stack, innermost call first:\n");
        void* frames[128];
        const int count = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, count, dump_fd);
    }
    errno = saved_errno;
    // The handler was reset to the default on entry (SA_RESETHAND), so this ends the process with
    // the signal as it would have without us.
    ::raise(sig);
}

// The calling thread's alternate stack, given back to the system when the thread ends.
struct AltStack {
    std::unique_ptr<char[]> memory;
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

}  // namespace

void prepare_thread_for_fault_dump() {
    thread_local AltStack alt;
    if (alt.memory) return;
    const size_t size = static_cast<size_t>(SIGSTKSZ) + 64 * 1024;
    alt.memory = std::make_unique_for_overwrite<char[]>(size);  // its pages are only needed if a fault comes
    stack_t st{};
    st.ss_sp = alt.memory.get();
    st.ss_size = size;
    if (::sigaltstack(&st, nullptr) != 0) alt.memory.reset();
}

bool install_fault_dump(const std::filesystem::path& log_file) {
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // backtrace() loads its unwinder on first use, which must not happen inside the handler.
    void* warm_up[1];
    ::backtrace(warm_up, 1);
    dump_fd = fd;
    prepare_thread_for_fault_dump();
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int sig : FATAL_SIGNALS) ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace quillora::platform
