// The real window, page server, bridge and page around the scripted controller, for the page's tests
// and screenshots; with "--controller real", around the session controller as the program wires it.
// Each line on standard input is a script run in the page, or a command:
//   !scene <name>   sets a scene of ScriptedOperations      !calls   prints "CALLS <json list>"
//   !hostile        recaps from now on hold markup           !busy    prints "BUSY <true|false>"
//   !instant        recap runs end within their call         !failing recap runs end in an error
//   !save-to <path> the save dialog answers <path> at once, without showing (for the screenshots)
// (all but !busy and !save-to only around the scripted controller). Close requests print "CLOSE REFUSED" or
// "CLOSE GRANTED". The page's console goes to standard output too.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/api.h"
#include "app/controller_operations.h"
#include "app/page_cache.h"
#include "app/page_bridge.h"
#include "app/page_server.h"
#include "backend/preparation.h"
#include "controller/controller.h"
#include "engine/foundation/engine_startup.h"
#include "engine/foundation/threads.h"
#include "platform/window_host.h"
#include "tests/page/scripted_operations.h"

namespace {

using quillora::testing::ScriptedOperations;

struct Options {
    std::string ui = QUILLORA_SOURCE_DIR "/ui";
    std::string scene = "idle";
    std::string language = "it";
    bool hostile = false;
    bool real_controller = false;
    long long width = 1180, height = 780;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--ui") o.ui = value;
        else if (name == "--scene") o.scene = value;
        else if (name == "--language") o.language = value;
        else if (name == "--hostile") o.hostile = value == "1";
        else if (name == "--controller") o.real_controller = value == "real";
        else if (name == "--width") o.width = std::stoll(value);
        else if (name == "--height") o.height = std::stoll(value);
    }
    return o;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The scripted controller, or none around the real one.
ScriptedOperations* scripted = nullptr;

// The window as the bridge's desktop actions see it: the real one, whose save dialog may be
// answered in advance by "!save-to".
class AnsweringWindow final : public quillora::platform::WindowHost {
public:
    void attach(quillora::platform::WindowHost* window) { window_ = window; }
    void answer_saves_with(const std::string& path) {
        std::lock_guard lock(mutex_);
        save_answer_ = path;
    }

    void run_script(const std::string& script) override { window_->run_script(script); }
    std::optional<std::filesystem::path> ask_save_path(const std::string& suggested_name, const std::string& filter_label,
                                                       const std::string& filter_pattern) override {
        {
            std::lock_guard lock(mutex_);
            if (save_answer_) return std::filesystem::path(*save_answer_);
        }
        return window_->ask_save_path(suggested_name, filter_label, filter_pattern);
    }
    void run() override { window_->run(); }

private:
    quillora::platform::WindowHost* window_ = nullptr;
    std::mutex mutex_;
    std::optional<std::string> save_answer_;
};

// The operations the page reaches: the real controller (the language then comes from its settings), or
// the scripted one in its first scene.
quillora::app::SessionOperations& session_operations(const Options& options) {
    if (options.real_controller) {
        static quillora::controller::Controller session_controller;
        static quillora::app::ControllerOperations operations(session_controller);
        return operations;
    }
    static ScriptedOperations operations;
    operations.set_language(options.language);
    operations.set_hostile_recaps(options.hostile);
    operations.set_scene(options.scene);
    scripted = &operations;
    return operations;
}

}  // namespace

int main(int argc, char** argv) {
    // WebKit writes the page's console to standard error, unbuffered: one stream for the test to read.
    dup2(STDOUT_FILENO, STDERR_FILENO);
    quillora::foundation::add_startup_step(quillora::backend::prepare_backend);
    if (!quillora::foundation::start_engine(argv[0])) return 1;
    const Options options = parse(argc, argv);
    quillora::platform::open_window_toolkit("Brenvale.Quillora");
    static quillora::app::SessionOperations& controller = session_operations(options);
    static quillora::app::Api api(controller);
    static quillora::app::PageBridge bridge(api);
    static quillora::app::PageServer server(options.ui);

    quillora::platform::WindowOptions window;
    window.title = "Quillora";
    window.width = options.width;
    window.height = options.height;
    window.x = 0;
    window.y = 0;
    window.min_width = 900;
    window.min_height = 640;
    window.background = "#EFECE6";
    quillora::platform::WebViewOptions view;
    view.page_origin = server.origin();
    view.page_url = view.page_origin + "/index.html";
    view.data_dir = quillora::app::webview_data_dir();
    view.cache_dir = quillora::app::webview_cache_dir();
    view.bridge_name = quillora::app::PageBridge::CHANNEL;
    view.bridge_script = bridge.user_script(view.page_origin);

    static std::unique_ptr<quillora::platform::WindowHost> host;
    quillora::platform::WindowEvents events;
    events.closing = [] {
        if (!controller.busy()) {
            say("CLOSE GRANTED");
            return true;
        }
        host->run_script("window.QL && window.QL.closeBlocked()");
        say("CLOSE REFUSED");
        return false;
    };
    events.bridge_call = [](std::shared_ptr<quillora::platform::BridgeCall> call) { bridge.handle(std::move(call)); };
    events.navigation_refused = [](const std::string& uri) { say("NAVIGATION REFUSED " + uri); };
    host = quillora::platform::create_window_host(window, view, std::move(events));
    static AnsweringWindow answering;
    answering.attach(host.get());
    api.set_window(&answering);

    quillora::foundation::start_background_thread("page host input", [] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.rfind("!scene ", 0) == 0 && scripted) scripted->set_scene(line.substr(7));
            else if (line == "!hostile" && scripted) scripted->set_hostile_recaps(true);
            else if (line == "!instant" && scripted) scripted->set_instant_recaps(true);
            else if (line == "!failing" && scripted) scripted->set_failing_recaps(true);
            else if (line == "!calls" && scripted) say("CALLS " + nlohmann::json(scripted->calls()).dump());
            else if (line == "!busy") say(std::string("BUSY ") + (controller.busy() ? "true" : "false"));
            else if (line.rfind("!save-to ", 0) == 0) answering.answer_saves_with(line.substr(9));
            else if (!line.empty()) host->run_script(line);
        }
    });
    say("HOST READY " + server.origin());
    host->run();
    std::fflush(nullptr);
    _exit(0);
}
