#include "app/run_app.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "app/api.h"
#include "app/controller_operations.h"
#include "app/geometry_writer.h"
#include "app/page_bridge.h"
#include "app/page_cache.h"
#include "app/page_server.h"
#include "app/ui_folder.h"
#include "app/window_geometry.h"
#include "backend/service_start.h"
#include "controller/extension_hooks.h"
#include "controller/interrupted_calls.h"
#include "engine/foundation/log.h"
#include "engine/foundation/paths.h"
#include "engine/foundation/termination_watch.h"
#include "engine/foundation/threads.h"
#include "engine/screen/leftover_recorders.h"
#include "engine/screen/screen_capture_warm_up.h"
#include "platform/window_host.h"

namespace quillora::app {

namespace {

constexpr const char* CLOSE_BLOCKED_SCRIPT = "window.QL && window.QL.closeBlocked()";
// How long the end of the program waits for the call under way to reach its WAV. A logout gives a
// program well over this; a call that takes longer still has its spool for the next start.
constexpr double SAVE_BEFORE_EXIT_SECONDS = 60.0;

// How long the end of the program waits for the window's last geometry to be stored.
constexpr std::chrono::seconds LAST_GEOMETRY_WAIT{5};

platform::WindowOptions window_options(const WindowGeometry& geometry) {
    platform::WindowOptions options;
    options.title = "Quillora";
    options.width = geometry.width;
    options.height = geometry.height;
    options.x = geometry.x;
    options.y = geometry.y;
    options.min_width = MIN_WINDOW_WIDTH;
    options.min_height = MIN_WINDOW_HEIGHT;
    options.background = "#EFECE6";
    return options;
}

}  // namespace

int run_app() {
    platform::open_window_toolkit("Brenvale.Quillora");
    // The session objects live for the process: page calls may still run when the window has closed.
    static controller::Controller session_controller;
    static ControllerOperations controller(session_controller);
    static Api api(controller);
    static PageBridge bridge(api);

    // A logout, a shutdown or Ctrl+C ends a call as Stop does and saves it before the program goes.
    static foundation::TerminationWatch termination([](int signal) {
        foundation::_log.info("Signal %d: ending the program", signal);
        session_controller.finish_before_exit(SAVE_BEFORE_EXIT_SECONDS);
        std::fflush(nullptr);
        _exit(128 + signal);
    });
    // Calls that earlier runs never saved (killed, cut off) go into the archive, their screen
    // recorders stopped first so that each video is whole.
    foundation::start_background_thread("interrupted-calls", [] {
        screen::stop_leftover_screen_recorders(foundation::RECORDINGS_DIR);
        session_controller.tell_interrupted_calls(controller::save_interrupted_calls(foundation::RECORDINGS_DIR));
    });

    backend::_start_flask_backend();
    // An upload from the browser extension now enters the end-of-call flow of this window.
    controller::attach_extension_operations(session_controller);
    screen::_warm_up_screen_capture();
    const WindowGeometry geometry = _window_geometry();

    static PageServer page_server(ui_dir());
    platform::WebViewOptions view;
    view.page_origin = page_server.origin();
    view.page_url = view.page_origin + "/index.html";
    view.data_dir = webview_data_dir();
    view.cache_dir = webview_cache_dir();
    view.bridge_name = PageBridge::CHANNEL;
    view.bridge_script = bridge.user_script(view.page_origin);

    static std::unique_ptr<platform::WindowHost> window;
    platform::WindowEvents events;
    events.closing = [] {
        if (!controller.busy()) return true;
        window->run_script(CLOSE_BLOCKED_SCRIPT);
        return false;
    };
    static GeometryWriter geometry_writer;
    events.resized = [](double width, double height) { geometry_writer.remember({width, height, {}, {}}); };
    events.moved = [](double x, double y) { geometry_writer.remember({{}, {}, x, y}); };
    events.bridge_call = [](std::shared_ptr<platform::BridgeCall> call) { bridge.handle(std::move(call)); };
    events.navigation_refused = [](const std::string& uri) {
        foundation::_log.warning("Navigation refused: %s", uri.c_str());
    };
    events.page_process_ended = [](const std::string& cause) {
        foundation::_log.error("The page's web process ended (%s): loading the page again", cause.c_str());
    };
    window = platform::create_window_host(window_options(geometry), view, std::move(events));
    api.set_window(window.get());

    foundation::_log.info("Quillora %s: opening window", foundation::APP_VERSION.c_str());
    _drop_stale_ui_cache();
    window->run();
    if (!geometry_writer.wait_written(LAST_GEOMETRY_WAIT))
        foundation::_log.warning("The window's last geometry was not stored before the program ended");
    return 0;
}

}  // namespace quillora::app
