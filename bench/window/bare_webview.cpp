// A bare WebKitGTK window: the yardstick for the program's start-up and memory. It shows a page
// folder as the program does (served over loopback by the program's own page server, the GL
// compositor off, console messages on the standard output), with a stand-in bridge that the page
// itself answers, so that what differs from the program is the program's own work.
//   window_bare_webview FOLDER
// Prints "opening window <epoch ms>" to the error output at the point where the program logs its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/page_server.h"

namespace {

// Every method answers at once, `state` with an empty snapshot.
constexpr const char* STAND_IN_BRIDGE =
    "window.quillora = new Proxy({}, {get: (target, name) => typeof name === 'string' ? "
    "() => Promise.resolve(name === 'state' ? {} : null) : undefined});";

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) return 2;
    static quillora::app::PageServer server(argv[1]);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
    std::fprintf(stderr, "opening window %.3f\n", epoch_ms());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(STAND_IN_BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (server.origin() + "/index.html").c_str());
    gtk_main();
    return 0;
}
