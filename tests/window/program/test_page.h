#pragma once

#include <filesystem>
#include <string>

namespace quillora::testing {

// What starts a report on the page's console, followed by {"name": ..., "value": ...} as JSON.
inline constexpr const char* REPORT_MARKER = "quillora-test-report ";

// Writes a test page into ui_dir: index.html whose first script is test.js, made of a prelude and
// `script`. The prelude offers report(name, value) (a console message: REPORT_MARKER and JSON; the
// page's policy lets it reach no other server), REPORT_PORT (report_port, a foreign origin for the
// page), settle(promise) ({ok, value} or {ok: false, error}), sleep(ms), stateWhen(test) (the first
// state of the session for which test holds, polled; a session in "error" is reported as "unexpected"
// and throws), reports every script error as "script-error", and keeps `bridgeAtStart`, what typeof
// window.quillora was before any page script.
void write_test_page(const std::filesystem::path& ui_dir, int report_port, const std::string& script);

}  // namespace quillora::testing
