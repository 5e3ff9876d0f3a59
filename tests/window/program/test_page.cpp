/*
 * Writes a test page as two files, index.html and test.js. The script is put together in order:
 * two constants, the prelude with its helpers, then the caller's script inside an async function,
 * so it can use await at its top level.
 */
#include "tests/window/program/test_page.h"

#include <fstream>

namespace quillora::testing {

namespace {

// REPORT_MARKER in here is the JavaScript constant written ahead of the prelude, not the C++ one.
// An undefined value is sent as null because JSON.stringify would drop the key.
constexpr const char* PRELUDE = R"JS(
const bridgeAtStart = typeof window.quillora;
function report(name, value) {
  console.log(REPORT_MARKER + JSON.stringify({name: name, value: value === undefined ? null : value}));
  return Promise.resolve();
}
window.addEventListener("error", function (e) { report("script-error", String(e.message)); });
window.addEventListener("unhandledrejection", function (e) { report("script-error", String(e.reason) + " " + JSON.stringify(e.reason) + " " + (e.reason && e.reason.stack)); });
async function settle(promise) {
  try { return {ok: true, value: await promise}; } catch (e) { return {ok: false, error: e}; }
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
async function stateWhen(test) {
  for (;;) {
    const s = await window.quillora.state();
    if (s.phase === "error") { report("unexpected", s); throw new Error("session error"); }
    if (test(s)) return s;
    await sleep(100);
  }
}
)JS";

}  // namespace

void write_test_page(const std::filesystem::path& ui_dir, int report_port, const std::string& script) {
    std::filesystem::create_directories(ui_dir);
    // The script sits in the head, so it starts before the body is parsed; a test that needs
    // document.body has to wait for DOMContentLoaded.
    std::ofstream(ui_dir / "index.html") << "<!doctype html><html><head><meta charset=\"utf-8\">"
                                            "<script src=\"test.js\"></script></head>"
                                            "<body><p>Quillora test page</p></body></html>\n";
    // An exception that leaves the async function becomes an unhandled rejection, which the
    // prelude reports as "script-error". The newline before the closing brace lets a script end in
    // a line comment.
    std::ofstream(ui_dir / "test.js") << "const REPORT_PORT = " << report_port << ";\n"
                                      << "const REPORT_MARKER = \"" << REPORT_MARKER << "\";\n"
                                      << PRELUDE << "(async function () {\n"
                                      << script << "\n})();\n";
}

}  // namespace quillora::testing
