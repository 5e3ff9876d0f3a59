// Window figures, on a private X server with a bench page: time from the program's start to the
// page's first answered bridge call (split at the program's "opening window" log line, after which
// the time is WebKit's process start and page load), the round trip of `state` (1,000 calls, 8 at a
// time), and resident memory of the program with its web processes beside a bare WebKitGTK window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/common/process.h"
#include "bench/window/bench_program.h"
#include "tests/support/output_lines.h"
#include "tests/window/program/test_page.h"

using namespace quillora;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* PAGE = R"JS(
  const api = window.quillora;
  await api.state();
  report("first", {navigationStart: performance.timeOrigin, firstAnswer: performance.timeOrigin + performance.now()});
  const times = [];
  const worker = async function () {
    for (let i = 0; i < 125; i++) { const a = performance.now(); await api.state(); times.push(performance.now() - a); }
  };
  await Promise.all([worker(), worker(), worker(), worker(), worker(), worker(), worker(), worker()]);
  times.sort(function (a, b) { return a - b; });
  report("roundtrip", {p50: times[499], p99: times[989], n: times.length});
)JS";

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The value of the page's report `name` from the program's output, once it has come.
std::optional<Json> wait_report(testing::OutputLines& output, const std::string& name) {
    std::optional<Json> value;
    const std::string_view marker = testing::REPORT_MARKER;
    output.wait_for(
        [&](const std::string& line) {
            const auto at = line.find(marker);
            if (at == std::string::npos) return false;
            const Json report = Json::parse(line.substr(at + marker.size()), nullptr, false);
            if (!report.is_object() || report.value("name", "") != name) return false;
            value = report["value"];
            return true;
        },
        std::chrono::seconds(120));
    return value;
}

// "2026-12-17 15:16:31,098 [INFO] Quillora 3.5: opening window" -> epoch ms of the last such line.
std::optional<double> opening_window_ms(const fs::path& log) {
    std::ifstream in(log);
    std::optional<double> last;
    for (std::string line; std::getline(in, line);) {
        if (line.find(": opening window") == std::string::npos || line.size() < 23) continue;
        std::tm tm{};
        std::istringstream text(line.substr(0, 19));
        text >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
        tm.tm_isdst = -1;
        last = static_cast<double>(std::mktime(&tm)) * 1000.0 + std::stoi(line.substr(20, 3));
    }
    return last;
}

std::vector<int> process_tree(int root) {
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string all((std::istreambuf_iterator<char>(stat)), {});
            const auto close = all.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(all.substr(close + 2));
            char state = 0;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == tree[i]) tree.push_back(std::stoi(name));
        }
    return tree;
}

// Sum of Rss and Pss (kB) over a process and its descendants.
std::pair<long, long> memory_kb(int root) {
    long rss = 0, pss = 0;
    for (int pid : process_tree(root)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string key;
            long value = 0;
            if (!(fields >> key >> value)) continue;  // the header line names the range
            if (key == "Rss:") rss += value;
            if (key == "Pss:") pss += value;
        }
    }
    return {rss, pss};
}

common::Child spawn(std::vector<std::string> argv, common::StreamMode output = common::StreamMode::Null) {
    common::SpawnOptions options;
    options.argv = std::move(argv);
    options.stderr_mode = output;  // where WebKit writes the page's console
    return common::Child::spawn(options);
}

}  // namespace

int main() {
    const bench::BenchProgram program(PAGE);
    const fs::path log = program.log_file();

    std::vector<double> totals, own, webkit;
    Json roundtrip;
    std::pair<long, long> memory{};
    for (int run = 0; run < 4; ++run) {  // the first run warms the disk cache and is not counted
        const double spawned = epoch_ms();
        common::Child quillora = spawn({program.program().string()}, common::StreamMode::Pipe);
        testing::OutputLines output(quillora.stderr_fd());
        const auto first = wait_report(output, "first");
        if (!first) {
            std::fprintf(stderr, "the page never called the bridge; its last output:\n");
            const auto lines = output.lines();
            for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
                std::fprintf(stderr, "  %s\n", lines[i].c_str());
            return 1;
        }
        const double answered = (*first)["firstAnswer"].get<double>();
        const auto opening = opening_window_ms(log);
        if (run > 0) {
            totals.push_back(answered - spawned);
            if (opening) {
                own.push_back(*opening - spawned);
                webkit.push_back(answered - *opening);
            }
        }
        const auto trip = wait_report(output, "roundtrip");
        if (trip) roundtrip = *trip;
        if (run == 3) {
            std::this_thread::sleep_for(std::chrono::seconds(3));  // idle
            memory = memory_kb(quillora.pid());
        }
        quillora.kill_group(15);
        quillora.wait_for(std::chrono::seconds(10));
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("start to first bridge call: %.0f ms (median of %zu warm runs)\n", median(totals), totals.size());
    std::printf("  start to opening the window (our start-up): %.0f ms\n", median(own));
    std::printf("  opening the window to the first answer (WebKit process start, page load, call): %.0f ms\n",
                median(webkit));
    std::printf("state round trip, %d calls, 8 at a time: p50 %.2f ms, p99 %.2f ms\n", roundtrip.value("n", 0),
                roundtrip.value("p50", 0.0), roundtrip.value("p99", 0.0));
    std::printf("idle memory, program and web processes: Rss %ld kB, Pss %ld kB\n", memory.first, memory.second);

    common::Child bare = spawn({QUILLORA_BINARY_DIR "/bench/window/window_bare_webview",
                                "file://" + (program.ui_dir() / "index.html").string()});
    std::this_thread::sleep_for(std::chrono::seconds(6));  // load and settle
    const auto bare_memory = memory_kb(bare.pid());
    std::printf("idle memory, bare WebKitGTK window on the same page: Rss %ld kB, Pss %ld kB\n", bare_memory.first,
                bare_memory.second);
    bare.kill_group(15);
    bare.wait_for(std::chrono::seconds(10));
    return 0;
}
