// Window figures, on a private X server. With the program's real page: time from start to the page's
// first answered bridge call, in turns with a bare WebKitGTK window that shows the same page served
// the same way with the same GL setting (window_bare_webview), each split at its "opening window"
// (after which the time is WebKit's process start and page load), and resident memory of both at
// idle. With a bench page: the round trip of `state` (1,000 calls, 8 at a time).
//   window_bench [rounds] [--app DIR]...   (default 7 counted rounds, after one that warms the disk cache;
//   given other builds' "app" folders, each build's program in turn with the bare window, build 0 the
//   first given, else this build)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <memory>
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

// Sum of Rss and Pss (kB) over a process and its descendants.
std::pair<long, long> memory_kb(int root) {
    long rss = 0, pss = 0;
    for (int pid : bench::process_tree(root)) {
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

// From a spawn to the page's first answered call, whole and split at the "opening window" moment.
struct StartFigures {
    std::vector<double> total, own, webkit;

    void add(double spawned, double answered, std::optional<double> opening) {
        total.push_back(answered - spawned);
        if (!opening) return;
        own.push_back(*opening - spawned);
        webkit.push_back(answered - *opening);
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

std::string spread(std::vector<double> v) {
    if (v.empty()) return "none";
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), median(v), v.back());
    return text;
}

void print_start(const char* who, const StartFigures& f) {
    std::printf("  %-22s %6.0f ms (start-up before the window %4.0f ms, window to first answer %4.0f ms)\n", who,
                median(f.total), median(f.own), median(f.webkit));
}

// The bare window's "opening window <epoch ms>" line.
std::optional<double> bare_opening_ms(const testing::OutputLines& output) {
    for (const std::string& line : output.lines())
        if (line.rfind("opening window ", 0) == 0) return std::stod(line.substr(15));
    return std::nullopt;
}

// One start of a window: its first answer, as epoch ms, with its output kept; none when the page
// never answered (its last lines printed).
struct Started {
    common::Child child;
    std::unique_ptr<testing::OutputLines> output;
    std::optional<double> answered;
};

Started start_window(std::vector<std::string> argv) {
    Started s{spawn(std::move(argv), common::StreamMode::Pipe), nullptr, std::nullopt};
    s.output = std::make_unique<testing::OutputLines>(s.child.stderr_fd());
    if (const auto first = bench::wait_report(*s.output, "first")) {
        s.answered = (*first)["firstAnswer"].get<double>();
        return s;
    }
    std::fprintf(stderr, "the page never answered its first call; its last output:\n");
    const auto lines = s.output->lines();
    for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "  %s\n", lines[i].c_str());
    return s;
}

void stop_window(Started& s) {
    s.child.kill_group(15);
    s.child.wait_for(std::chrono::seconds(10));
}

// One start of a window; its figures added unless uncounted, memory of its whole tree when asked,
// after it settles.
struct StartRun {
    double total_ms = 0;
    std::pair<long, long> memory{};
};

std::optional<StartRun> start_once(const std::vector<std::string>& argv, const std::optional<fs::path>& log,
                                   StartFigures* figures, bool with_memory) {
    const double spawned = epoch_ms();
    Started s = start_window(argv);
    if (!s.answered) return std::nullopt;
    const auto opening = log ? opening_window_ms(*log) : bare_opening_ms(*s.output);
    if (figures) figures->add(spawned, *s.answered, opening);
    StartRun run{*s.answered - spawned, {}};
    if (with_memory) {
        std::this_thread::sleep_for(std::chrono::seconds(4));  // load and settle
        run.memory = memory_kb(s.child.pid());
    }
    stop_window(s);
    return run;
}

// Start-up in turns, each build's program and the bare window on the same real page (who goes first
// rotates round by round); memory of each at idle.
bool bench_start(int rounds, const std::vector<fs::path>& apps) {
    bench::BenchProgram program = bench::BenchProgram::with_real_page("", apps.front());
    std::vector<std::vector<std::string>> argvs{{program.program().string()}};
    for (std::size_t which = 1; which < apps.size(); ++which) argvs.push_back({program.add_build(apps[which]).string()});
    argvs.push_back({QUILLORA_BINARY_DIR "/bench/window/window_bare_webview", program.ui_dir().string()});
    const std::size_t windows = argvs.size();  // the last is the bare window
    std::vector<StartFigures> figures(windows);
    std::vector<std::vector<double>> totals(windows);
    std::vector<std::pair<long, long>> memory(windows);
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms the disk cache and is not counted
        for (std::size_t turn = 0; turn < windows; ++turn) {
            const std::size_t which = (turn + static_cast<std::size_t>(round)) % windows;
            const auto log = which < apps.size() ? std::optional(program.log_file()) : std::nullopt;
            const auto run = start_once(argvs[which], log, round > 0 ? &figures[which] : nullptr, round == rounds);
            if (!run) return false;
            if (round > 0) totals[which].push_back(run->total_ms);
            if (round == rounds) memory[which] = run->memory;
        }
    }
    std::printf("start to first answered bridge call, real page, GL off, served over loopback (median of %d rounds):\n",
                rounds);
    // "ours" alone, else "build N"; the bare window last.
    const auto name = [&](std::size_t which) {
        if (which == apps.size()) return std::string("bare");
        return apps.size() == 1 ? std::string("ours") : "build " + std::to_string(which);
    };
    for (std::size_t which = 0; which < windows; ++which)
        print_start(which < apps.size() ? name(which).c_str() : "bare WebKitGTK window", figures[which]);
    const auto ratios = [&](std::size_t a, std::size_t b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < totals[a].size(); ++i) r.push_back(totals[a][i] / totals[b][i]);
        std::printf("  ratio %s/%s: of the medians %.2f; round by round min / median / max %s\n", name(a).c_str(),
                    name(b).c_str(), median(totals[a]) / median(totals[b]), spread(r).c_str());
    };
    for (std::size_t which = 0; which < apps.size(); ++which) ratios(which, apps.size());
    for (std::size_t which = 1; which < apps.size(); ++which) ratios(0, which);
    for (std::size_t which = 0; which < apps.size(); ++which)
        std::printf("idle memory, program and web processes, real page, %s (%s): Rss %ld kB, Pss %ld kB\n",
                    name(which).c_str(), apps[which].c_str(), memory[which].first, memory[which].second);
    std::printf("idle memory, bare WebKitGTK window on the same page: Rss %ld kB, Pss %ld kB\n",
                memory.back().first, memory.back().second);
    return true;
}

bool bench_round_trip() {
    const bench::BenchProgram program(PAGE);
    Started s = start_window({program.program().string()});
    if (!s.answered) return false;
    const auto trip = bench::wait_report(*s.output, "roundtrip");
    stop_window(s);
    if (!trip) return false;
    std::printf("state round trip, %d calls, 8 at a time: p50 %.2f ms, p99 %.2f ms\n", trip->value("n", 0),
                trip->value("p50", 0.0), trip->value("p99", 0.0));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::vector<fs::path> apps;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--app") == 0 && i + 1 < argc) apps.emplace_back(argv[++i]);
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    if (apps.empty()) apps.emplace_back(QUILLORA_BINARY_DIR "/app");
    return bench_start(rounds, apps) && bench_round_trip() ? 0 : 1;
}
