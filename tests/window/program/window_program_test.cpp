// The real program on a private X server with a test page: the bridge as the page sees it, the
// clipboard, the closing guard, geometry across starts, the page cache, the desktop's default
// applications, and pages and frames that are not ours.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "engine/common/text.h"
#include "engine/foundation/paths.h"
#include "tests/window/program/program_window.h"

namespace quillora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string log_text() { return common::read_text_file(ProgramWindow::log_file().string()); }

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Waits on a condition of files or logs that another process changes.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void expect_no_script_errors(ProgramWindow& program) {
    for (const auto& r : program.reports()) EXPECT_NE(r.value("name", ""), "script-error") << r.dump();
}

TEST(WindowProgram, BridgeIsThereBeforeThePageAndAnswersItsCalls) {
    ProgramWindow program;
    program.write_page(R"JS(
      const api = window.quillora;
      report("bridge", {
        atStart: bridgeAtStart,
        frozen: Object.isFrozen(api),
        names: Object.keys(api),
        lengths: Object.keys(api).map(function (n) { return api[n].length; }),
        hidden: [typeof api._ctl, typeof api._window],
        refusedLink: await settle(api.open_link("http://platform.openai.com/")),
        copy: await settle(api.copy_text("Caffè ☕ 🎉")),
        missingArgument: await settle(api.decide()),
        extraArgument: await settle(api.state(1)),
        badMonitor: await settle(api.start(null, true, "abc")),
        ack: await settle(api.ack()),
      });
    )JS");
    program.start();
    const Json r = program.wait_report("bridge");
    EXPECT_EQ(r["atStart"], "object");
    EXPECT_EQ(r["frozen"], true);
    EXPECT_EQ(r["names"], Json::parse(R"(["state","devices","start","pause","stop","decide","ack","sessions",
      "session","generate_recap","save_recap","restore_recap","delete_session","free_space","archive_size",
      "open_media","open_folder","open_link","copy_text","save_recap_file","settings","save_settings",
      "save_api_key","test_api_key","test_cloud"])"));
    EXPECT_EQ(r["lengths"], Json::parse("[0,0,3,0,0,1,0,0,1,1,3,1,1,0,0,2,1,1,1,1,0,1,1,0,1]"));
    EXPECT_EQ(r["hidden"], Json::parse(R"(["undefined","undefined"])"));
    EXPECT_EQ(r["refusedLink"], Json::parse(R"({"ok":true,"value":false})"));
    EXPECT_EQ(r["copy"], Json::parse(R"({"ok":true,"value":true})"));
    const Json failed = r["missingArgument"];
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"]["message"], "decide() takes 1 arguments but 0 were given");
    EXPECT_EQ(failed["error"]["name"], "quillora::app::BridgeArgumentError");
    EXPECT_TRUE(failed["error"]["stack"].is_string());
    EXPECT_EQ(r["extraArgument"]["error"]["message"], "state() takes 0 arguments but 1 were given");
    EXPECT_EQ(r["badMonitor"]["error"]["message"], "invalid monitor number: \"abc\"");
    EXPECT_TRUE(eventually([] { return log_text().find("Error while calling the bridge method decide") != std::string::npos; }));

    // The copy is on the CLIPBOARD selection, as another program reads it.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Caffè ☕ 🎉");
    g_free(text);

    expect_no_script_errors(program);
    EXPECT_EQ(program.close_and_wait(), 0);  // idle: the close goes through
}

TEST(WindowProgram, GeometryIsKeptAcrossTwoStarts) {
    ProgramWindow program;
    program.write_page("report('ready');");
    program.start();
    program.wait_report("ready");
    program.x().move_resize(program.window(), 40, 50, 1000, 700);
    const auto stored = [] {
        std::ifstream in(foundation::SETTINGS_FILE);
        const Json s = Json::parse(in, nullptr, false);
        return s.is_object() ? s.value("window", Json()) : Json();
    };
    const Json want = Json::parse(R"({"width":1000,"height":700,"x":40,"y":50})");
    EXPECT_TRUE(eventually([&] {
        const Json w = stored();
        return w.is_object() && w.value("width", 0) == 1000 && w.value("height", 0) == 700 &&
               w.value("x", 0) == 40 && w.value("y", 0) == 50;
    })) << stored().dump();
    EXPECT_EQ(program.close_and_wait(), 0);

    program.start();
    program.wait_report("ready");
    const Window window = program.window();
    X11WindowControl::Geometry g{};
    EXPECT_TRUE(eventually([&] {
        g = program.x().geometry(window);
        return g.x == 40 && g.y == 50 && g.width == 1000 && g.height == 700;
    })) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(WindowProgram, PageCacheIsEmptiedWhenAPageFileChanges) {
    ProgramWindow program;
    program.write_page("report('ready');");
    const fs::path marker = foundation::USER_DATA_DIR / "webview" / "cache" / "WebKitCache" / "marker";
    const std::string line = "WebView2 cache emptied for UI ";
    const auto run_once = [&] {
        program.start();
        program.wait_report("ready");
        EXPECT_EQ(program.close_and_wait(), 0);
    };
    run_once();
    EXPECT_EQ(count_of(log_text(), line), 1u) << log_text();
    fs::create_directories(marker.parent_path());
    std::ofstream(marker) << "x";

    run_once();
    EXPECT_EQ(count_of(log_text(), line), 1u);
    EXPECT_TRUE(fs::exists(marker));

    struct stat info {};
    ASSERT_EQ(::stat((program.ui_dir() / "test.js").c_str(), &info), 0);
    const utimbuf later{info.st_mtime + 100, info.st_mtime + 100};
    ASSERT_EQ(::utime((program.ui_dir() / "test.js").c_str(), &later), 0);
    run_once();
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, line), 2u);
    EXPECT_NE(log.find(line + foundation::APP_VERSION + "-" + std::to_string(info.st_mtime + 100)), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(marker));
}

// A desktop whose default application for web links and folders is a script that notes what it
// was given.
struct TestDesktopHandler {
    TempDir data;
    ScopedEnv data_home{"XDG_DATA_HOME", (data / "share").c_str()};
    fs::path opened = data / "opened.txt";

    TestDesktopHandler() {
        fs::create_directories(data / "share" / "applications");
        const fs::path script = data / "opener.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(data / "share" / "applications" / "quillora-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;inode/directory;\n";
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        fs::create_directories(config);
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                                   "x-scheme-handler/https=quillora-test-opener.desktop\n"
                                                   "inode/directory=quillora-test-opener.desktop\n";
    }
    std::vector<std::string> lines() const {
        std::ifstream in(opened);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

TEST(WindowProgram, OpenActionsReachTheDesktopsDefaultApplications) {
    TestDesktopHandler desktop;
    ProgramWindow program;
    program.write_page(R"JS(
      const api = window.quillora;
      report("open", {
        folder: await settle(api.open_folder("anything")),
        link: await settle(api.open_link("https://www.brenvale.com/help?x=1")),
        longerHost: await settle(api.open_link("https://www.brenvale.com.example.net/")),
      });
    )JS");
    program.start();
    const Json r = program.wait_report("open");
    EXPECT_EQ(r["folder"], Json::parse(R"({"ok":true,"value":true})"));
    EXPECT_EQ(r["link"], Json::parse(R"({"ok":true,"value":true})"));
    EXPECT_EQ(r["longerHost"], Json::parse(R"({"ok":true,"value":false})"));
    EXPECT_TRUE(eventually([&] { return desktop.lines().size() == 2; })) << ::testing::PrintToString(desktop.lines());
    const auto lines = desktop.lines();
    const std::set<std::string> got(lines.begin(), lines.end());
    EXPECT_TRUE(got.count("https://www.brenvale.com/help?x=1"));
    EXPECT_TRUE(got.count("file://" + foundation::USER_DATA_DIR.string()) || got.count(foundation::USER_DATA_DIR.string()))
        << ::testing::PrintToString(got);
    EXPECT_EQ(program.close_and_wait(), 0);
}

TEST(WindowProgram, ForeignPagesAndFramesCannotReachTheBridge) {
    ProgramWindow program;
    program.write_page(R"JS(
      await new Promise(function (done) { document.addEventListener("DOMContentLoaded", done); });
      document.addEventListener("securitypolicyviolation", function (e) {
        report("policy-refused", {uri: e.blockedURI, directive: e.effectiveDirective});
      });
      // A frame's own script: the page's policy, which the frame inherits, keeps it from running, so
      // it never gets as far as the bridge.
      const sandboxed = document.createElement("iframe");
      sandboxed.setAttribute("sandbox", "allow-scripts");
      sandboxed.srcdoc = "<script>console.log('" + REPORT_MARKER + "' + JSON.stringify({name: 'sandboxed', value: " +
        "typeof (window.webkit && window.webkit.messageHandlers)}));</scr" + "ipt>";
      document.body.appendChild(sandboxed);
      const foreign = document.createElement("iframe");
      foreign.src = "http://127.0.0.1:" + REPORT_PORT + "/foreign-frame.html";
      document.body.appendChild(foreign);
      window.open("http://127.0.0.1:" + REPORT_PORT + "/foreign-window.html");
      location.href = "http://127.0.0.1:" + REPORT_PORT + "/foreign-page.html";
    )JS");
    program.start();
    // The foreign frame is stopped by the page's policy before any request (the page is told only
    // the blocked origin).
    EXPECT_EQ(program.wait_report("policy-refused"),
              Json::parse(R"({"uri":")" + program.report_origin() + R"(","directive":"frame-src"})"));
    // The window that the page asked for is stopped before any request (no user gesture); the page
    // is refused by the window.
    EXPECT_TRUE(eventually([&] {
        return log_text().find("Navigation refused: " + program.report_origin() + "/foreign-page.html") !=
               std::string::npos;
    }));
    EXPECT_TRUE(program.wait_output("Refused to execute a script")) << "the frame's script was not refused";
    EXPECT_TRUE(program.other_requests().empty()) << ::testing::PrintToString(program.other_requests());
    EXPECT_TRUE(program.x().window_shown("Quillora"));
    for (const auto& r : program.reports()) EXPECT_NE(r.value("name", ""), "sandboxed") << r.dump();
    expect_no_script_errors(program);
    EXPECT_EQ(program.close_and_wait(), 0);
}

}  // namespace
}  // namespace quillora::testing
