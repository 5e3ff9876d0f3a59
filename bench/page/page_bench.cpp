// Page figures: web view CPU while recording with the page polling, and first paint to first state.
//   page_bench [--windows N] [--settle S]
// The CPU is measured over N windows of 5 s (default 4) once the page has been ready for S seconds
// (default 6: the web view's own start-up work runs on for a few seconds past the page's start);
// each window is printed with the median, as the machine may be shared.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/page/page_session.h"
#include "tests/screen/xvfb_server.h"
#include "tests/support/temp_dir.h"

namespace {

using quillora::testing::PageSession;

// utime + stime of a process, in clock ticks; its parent in ppid.
long long cpu_ticks(int pid, int* ppid = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.size() < 13) return -1;
    if (ppid) *ppid = std::stoi(f[1]);
    return std::stoll(f[11]) + std::stoll(f[12]);
}

std::string name_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The web view's processes started by the host (its children named WebKit...: web, network).
std::vector<int> web_processes(int host) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        int ppid = 0;
        const int pid = std::stoi(name);
        if (cpu_ticks(pid, &ppid) >= 0 && ppid == host && name_of(pid).rfind("WebKit", 0) == 0) found.push_back(pid);
    }
    return found;
}

double percent_of_a_core(const std::vector<int>& pids, std::chrono::seconds span) {
    long long before = 0, after = 0;
    for (int pid : pids) before += cpu_ticks(pid);
    std::this_thread::sleep_for(span);
    for (int pid : pids) after += cpu_ticks(pid);
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
           std::chrono::duration<double>(span).count();
}

struct Options {
    int windows = 4;
    int settle_seconds = 6;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--windows") == 0) o.windows = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--settle") == 0) o.settle_seconds = std::max(0, std::atoi(argv[i + 1]));
    }
    return o;
}

// CPU of pids in consecutive windows of 5 s, printed one by one; answers the median.
double median_cpu(const char* what, const std::vector<int>& pids, int windows) {
    std::vector<double> figures;
    std::printf("%s, %% of a core in windows of 5 s:", what);
    for (int i = 0; i < windows; ++i) {
        figures.push_back(percent_of_a_core(pids, std::chrono::seconds(5)));
        std::printf(" %.2f", figures.back());
        std::fflush(stdout);
    }
    std::sort(figures.begin(), figures.end());
    const size_t mid = figures.size() / 2;
    const double median = figures.size() % 2 ? figures[mid] : (figures[mid - 1] + figures[mid]) / 2;
    std::printf("; median %.2f\n", median);
    return median;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    quillora::testing::TempDir home;
    quillora::testing::ScopedEnv appdata("APPDATA", home.path().c_str());
    quillora::testing::ScopedEnv user_home("HOME", home.path().c_str());
    quillora::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    quillora::testing::XvfbServer display(1180, 780);
    PageSession page({.scene = "recording"});
    if (!page.wait_for_line("HOST READY") ||
        !page.wait_until("document.body.dataset.ready === 'true'", std::chrono::seconds(60))) {
        std::fprintf(stderr, "the page did not open\n");
        return 1;
    }
    const auto start = page.eval(
        "(() => { const paint = performance.getEntriesByType('paint').map((e) => e.startTime); "
        "const mark = (name) => { const m = performance.getEntriesByName(name); return m.length ? m[0].startTime : null; }; "
        "const nav = performance.getEntriesByType('navigation')[0]; const first = paint.length ? Math.min(...paint) : null; "
        "const state = mark('ql-first-state'); "
        "return {first_paint_ms: first, state_asked_ms: mark('ql-state-asked'), first_state_ms: state, "
        "first_view_ms: mark('ql-first-view'), dom_content_loaded_ms: nav ? nav.domContentLoadedEventEnd : null, "
        "paint_to_state_ms: first !== null && state !== null ? Math.round(state - first) : null}; })()");
    std::printf("start-up (ms since navigation start): %s\n", start.value_or("none").c_str());

    // Measure the web view while the page shows the live recording and polls.
    std::this_thread::sleep_for(std::chrono::seconds(options.settle_seconds));
    const auto web = web_processes(page.host_pid());
    std::printf("web view: %zu process(es)\n", web.size());
    median_cpu("web view CPU while recording", web, options.windows);
    median_cpu("window process CPU while recording", {page.host_pid()}, std::max(1, options.windows / 2));
    page.command("!scene idle");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    median_cpu("web view CPU when idle", web, options.windows);
    return 0;
}
