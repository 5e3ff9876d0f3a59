// Bridge stress, on a private X server with a bench page: thousands of calls, 8 to 32 at a time,
// each answer checked against the one the same call gave when the page was quiet. Run it with the
// machine loaded (a build, or `yes > /dev/null` on every core) to see answers lost under load:
//   build/bench/window/window_bridge_stress [calls]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/common/process.h"
#include "bench/window/bench_program.h"
#include "tests/support/output_lines.h"
#include "tests/window/program/test_page.h"

using namespace quillora;
using Json = nlohmann::json;

namespace {

// Three answers of different shapes and one failure, so that an answer given to the wrong call is
// seen as well as one lost.
constexpr const char* PAGE = R"JS(
  const api = window.quillora;
  const calls = [
    function () { return api.state(); },
    function () { return api.settings(); },
    function () { return api.archive_size(); },
    function () { return api.session(); },
  ];
  const shape = function (value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? Object.keys(value).sort().join() : JSON.stringify(value);
  };
  const outcome = async function (i) {
    try { return 'ok ' + shape(await calls[i]()); } catch (e) { return 'failed ' + (e && e.name) + ' ' + (e && e.message); }
  };
  const expected = [];
  for (let i = 0; i < calls.length; i++) expected.push(await outcome(i));
  let next = 0, wrong = 0;
  const samples = [];
  const worker = async function () {
    while (next < TOTAL) {
      const i = next++ % calls.length;
      const got = await outcome(i);
      if (got !== expected[i]) { wrong++; if (samples.length < 5) samples.push({expected: expected[i], got: got}); }
    }
  };
  for (const width of [8, 16, 32]) {
    next = 0;
    const started = performance.now();
    const workers = [];
    for (let w = 0; w < width; w++) workers.push(worker());
    await Promise.all(workers);
    report("stress", {width: width, calls: TOTAL, wrong: wrong, ms: performance.now() - started, samples: samples});
    wrong = 0;
    samples.length = 0;
  }
  report("done", expected);
)JS";

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 3000;
    const bench::BenchProgram program("const TOTAL = " + std::to_string(total) + ";\n" + PAGE);

    common::SpawnOptions options;
    options.argv = {program.program().string()};
    options.stderr_mode = common::StreamMode::Pipe;  // where WebKit writes the page's console
    common::Child quillora = common::Child::spawn(options);
    testing::OutputLines output(quillora.stderr_fd());
    const std::string_view marker = testing::REPORT_MARKER;
    int failed_runs = 0;
    bool done = false;
    std::size_t from = 0;
    while (!done) {
        const long at = output.wait_for([&](const std::string& line) { return line.find(marker) != std::string::npos; },
                                        std::chrono::minutes(10), from);
        if (at < 0) {
            std::fprintf(stderr, "the page stopped reporting\n");
            return 1;
        }
        from = static_cast<std::size_t>(at) + 1;
        const std::string line = output.lines()[at];
        const Json report = Json::parse(line.substr(line.find(marker) + marker.size()), nullptr, false);
        if (!report.is_object()) continue;
        const Json& value = report["value"];
        if (report["name"] == "stress") {
            std::printf("%d at a time: %d calls in %.0f ms, %d wrong answers\n", value["width"].get<int>(),
                        value["calls"].get<int>(), value["ms"].get<double>(), value["wrong"].get<int>());
            for (const auto& sample : value["samples"]) std::printf("  e.g. %s\n", sample.dump().c_str());
            if (value["wrong"].get<int>() > 0) ++failed_runs;
        } else if (report["name"] == "done") {
            std::printf("answers expected: %s\n", value.dump().c_str());
            done = true;
        } else if (report["name"] == "script-error") {
            std::printf("page script error: %s\n", value.dump().c_str());
        }
    }
    std::size_t assertions = 0;
    for (const auto& line : output.lines())
        if (line.find("assertion") != std::string::npos) {
            if (assertions++ < 3) std::printf("  %s\n", line.c_str());
        }
    std::printf("toolkit assertions on the program's output: %zu\n", assertions);
    quillora.kill_group(15);
    quillora.wait_for(std::chrono::seconds(10));
    return failed_runs > 0 || assertions > 0 ? 3 : 0;
}
