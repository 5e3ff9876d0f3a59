#pragma once

#include <filesystem>
#include <string>

namespace quillora::testing {

// Writes a test page into ui_dir: index.html whose first script is test.js, made of a prelude and
// `script`. The prelude offers report(name, value) (a POST to the test's report server on
// report_port), settle(promise) ({ok, value} or {ok: false, error}), reports every script error as
// "script-error", and keeps `bridgeAtStart`, what typeof window.quillora was before any page script.
void write_test_page(const std::filesystem::path& ui_dir, int report_port, const std::string& script);

}  // namespace quillora::testing
