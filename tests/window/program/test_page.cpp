#include "tests/window/program/test_page.h"

#include <fstream>

namespace quillora::testing {

namespace {

constexpr const char* PRELUDE = R"JS(
const bridgeAtStart = typeof window.quillora;
const REPORT = "http://127.0.0.1:" + REPORT_PORT + "/report";
function report(name, value) {
  return fetch(REPORT, {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
                        body: JSON.stringify({name: name, value: value === undefined ? null : value})});
}
window.addEventListener("error", function (e) { report("script-error", String(e.message)); });
window.addEventListener("unhandledrejection", function (e) { report("script-error", String(e.reason) + " " + JSON.stringify(e.reason) + " " + (e.reason && e.reason.stack)); });
async function settle(promise) {
  try { return {ok: true, value: await promise}; } catch (e) { return {ok: false, error: e}; }
}
)JS";

}  // namespace

void write_test_page(const std::filesystem::path& ui_dir, int report_port, const std::string& script) {
    std::filesystem::create_directories(ui_dir);
    std::ofstream(ui_dir / "index.html") << "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"test.js\"></script></head>"
                                            "<body><p>Quillora test page</p></body></html>\n";
    std::ofstream(ui_dir / "test.js") << "const REPORT_PORT = " << report_port << ";\n"
                                      << PRELUDE << "(async function () {\n"
                                      << script << "\n})();\n";
}

}  // namespace quillora::testing
