// CPU while recording: the real program with its real page on a private X server and PulseAudio
// server (the default sink plays a tone, a second null sink's monitor is the microphone). The page's
// bridge starts a recording, audio only or with the screen; the page then polls on its own while
// the CPU of the program's whole process tree is read from /proc, split into the program itself,
// its web view processes and its other children (the screen's ffmpeg). Given other builds' "app"
// folders, the builds take turns, round by round, so that a shared machine's load falls on all.
//   window_recording_cpu [--seconds S] [--rounds N] [--app DIR]...   (default 30 s, 3 rounds, this build)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/window/bench_program.h"
#include "engine/common/process.h"
#include "tests/support/output_lines.h"
#include "tests/support/pulse_server.h"
#include "tests/window/program/test_page.h"

using namespace quillora;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Added to the real page: once its first `state` was answered, starts a recording through the
// bridge with the microphone that reads the default source, and reports when it records.
constexpr const char* START_RECORDING = R"JS(
(async function () {
  const sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  const report = function (name, value) { console.log(REPORT_MARKER + JSON.stringify({name: name, value: value})); };
  while (!window.quillora || performance.getEntriesByName("ql-first-state").length === 0) await sleep(50);
  const api = window.quillora;
  const devices = await api.devices();
  const mics = Array.isArray(devices.mics) ? devices.mics : [];
  const mic = mics.find(function (m) { return m.name === "pulse"; }) || mics[0];
  const answer = await api.start(mic ? mic.index : null, BENCH_VIDEO, 1);
  if (!answer.ok) { report("recording", {ok: false, error: answer.error}); return; }
  for (;;) {
    const s = await api.state();
    if (s.phase === "recording" && s.elapsed >= 1) { report("recording", {ok: true, mic: mic ? mic.name : null}); return; }
    await sleep(200);
  }
})();
)JS";

struct Options {
    double seconds = 30;
    int rounds = 3;
    std::vector<fs::path> apps;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) o.seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--rounds") == 0) o.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--app") == 0) o.apps.emplace_back(argv[i + 1]);
    }
    if (o.apps.empty()) o.apps.emplace_back(QUILLORA_BINARY_DIR "/app");
    return o;
}

std::string name_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// CPU seconds of the program's tree by part: the program, its web view processes, the rest.
struct Split {
    double program = 0, web = 0, other = 0;
    double total() const { return program + web + other; }
};

Split cpu_split(int program_pid, const std::vector<int>& tree) {
    Split s;
    for (int pid : tree) {
        const double cpu = bench::cpu_seconds_of(pid).value_or(0.0);
        if (pid == program_pid) s.program += cpu;
        else if (name_of(pid).rfind("WebKit", 0) == 0) s.web += cpu;
        else s.other += cpu;
    }
    return s;
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double monotonic() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One recording of one build: % of a core over `seconds` once it records; none when it failed.
std::optional<Split> measure(const fs::path& app, bool video, double seconds) {
    const std::string script = std::string("const BENCH_VIDEO = ") + (video ? "true" : "false") + ";\n" +
                               START_RECORDING;
    const bench::BenchProgram program = bench::BenchProgram::with_real_page(script, app);
    std::ofstream(program.program().parent_path() / ".env") << "OPENAI_API_KEY=sk-bench-recording\n";
    common::SpawnOptions options;
    options.argv = {program.program().string()};
    options.stderr_mode = common::StreamMode::Pipe;  // where WebKit writes the page's console
    common::Child child = common::Child::spawn(options);
    testing::OutputLines output(child.stderr_fd());
    const auto started = bench::wait_report(output, "recording");
    std::optional<Split> result;
    if (!started || !started->value("ok", false)) {
        std::fprintf(stderr, "the recording did not start: %s\n", started ? started->dump().c_str() : "no report");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(5));  // past the web view's own start-up work
        const std::vector<int> tree = bench::process_tree(child.pid());
        const Split before = cpu_split(child.pid(), tree);
        const double wall0 = monotonic();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Children started meanwhile count from zero.
        const Split after = cpu_split(child.pid(), bench::process_tree(child.pid()));
        const double wall = monotonic() - wall0;
        result = Split{100 * (after.program - before.program) / wall, 100 * (after.web - before.web) / wall,
                       100 * (after.other - before.other) / wall};
    }
    child.kill_group(9);  // a recording refuses an ordinary close
    child.wait_for(std::chrono::seconds(10));
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    testing::PulseServer pulse({"out rate=48000 channels=2", "mic rate=16000 channels=1"});
    pulse.run({"pactl", "set-default-sink", "out"});
    pulse.run({"pactl", "set-default-source", "mic.monitor"});
    testing::TempDir media;
    common::SpawnOptions tone;
    const int tone_seconds = static_cast<int>((options.seconds + 40) * options.rounds * options.apps.size() * 2);
    tone.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=" + std::to_string(tone_seconds), "-ac", "2", "-ar", "48000",
                 (media / "tone.wav").string()};
    if (common::run_process(tone, std::chrono::seconds(120)).exit_code != 0) return 2;
    // Idle null sinks render in long blocks; low-latency captures of the monitors make them work in
    // short ones, as a sound card and a microphone do.
    common::Child out_warmer = pulse.start({"parec", "--latency-msec=40", "-d", "out.monitor"});
    common::Child mic_warmer = pulse.start({"parec", "--latency-msec=40", "-d", "mic.monitor"});
    common::Child out_player = pulse.start({"paplay", "--device=out", (media / "tone.wav").string()});
    common::Child mic_player = pulse.start({"paplay", "--device=mic", (media / "tone.wav").string()});

    for (const bool video : {false, true}) {
        std::vector<std::vector<Split>> figures(options.apps.size());
        for (int round = 0; round < options.rounds; ++round)
            for (std::size_t turn = 0; turn < options.apps.size(); ++turn) {
                const std::size_t which = (turn + static_cast<std::size_t>(round)) % options.apps.size();
                const std::string load = loadavg();
                const auto split = measure(options.apps[which], video, options.seconds);
                if (!split) return 1;
                figures[which].push_back(*split);
                std::printf("%s, build %zu, round %d: program %.2f, web view %.2f, other %.2f, together %.2f %% of "
                            "a core (load %s)\n",
                            video ? "audio and screen" : "audio only", which, round + 1, split->program, split->web,
                            split->other, split->total(), load.c_str());
                std::fflush(stdout);
            }
        for (std::size_t which = 0; which < options.apps.size(); ++which) {
            std::vector<double> program, web, other, total;
            for (const Split& s : figures[which]) {
                program.push_back(s.program);
                web.push_back(s.web);
                other.push_back(s.other);
                total.push_back(s.total());
            }
            std::printf("CPU while recording, %s, %.0f s, build %zu (%s), median of %d: program %.2f, web view %.2f, "
                        "other children %.2f, together %.2f %% of a core\n",
                        video ? "audio and screen" : "audio only", options.seconds, which,
                        options.apps[which].c_str(), options.rounds, median(program), median(web), median(other),
                        median(total));
        }
    }
    std::printf("yardsticks: at most 2 %% together for audio only; audio and screen was 8.8 %%\n");
    return 0;
}
