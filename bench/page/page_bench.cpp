// Page figures: web view CPU while recording with the page polling, and first paint to first state.
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The web processes started by the host (its children named WebKitWebProcess).
std::vector<int> web_processes(int host) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        int ppid = 0;
        const int pid = std::stoi(name);
        if (cpu_ticks(pid, &ppid) >= 0 && ppid == host && name_of(pid).rfind("WebKitWeb", 0) == 0) found.push_back(pid);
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

}  // namespace

int main() {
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
        "const state = performance.getEntriesByName('ql-first-state').map((e) => e.startTime); "
        "const view = performance.getEntriesByName('ql-first-view').map((e) => e.startTime); "
        "const nav = performance.getEntriesByType('navigation')[0]; "
        "return {first_paint_ms: paint.length ? Math.min(...paint) : null, first_state_ms: state[0], first_view_ms: view[0], "
        "dom_content_loaded_ms: nav ? nav.domContentLoadedEventEnd : null}; })()");
    std::printf("start-up (ms since navigation start): %s\n", start.value_or("none").c_str());

    // Settle, then measure the web view while the page shows the live recording and polls.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto web = web_processes(page.host_pid());
    const double web_cpu = percent_of_a_core(web, std::chrono::seconds(20));
    std::printf("web view CPU while recording (%zu process(es), 20 s): %.2f %% of a core\n", web.size(), web_cpu);
    const double host_cpu = percent_of_a_core({page.host_pid()}, std::chrono::seconds(10));
    std::printf("window process CPU while recording (10 s): %.2f %% of a core\n", host_cpu);
    page.command("!scene idle");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("web view CPU when idle (20 s): %.2f %% of a core\n", percent_of_a_core(web, std::chrono::seconds(20)));
    return 0;
}
