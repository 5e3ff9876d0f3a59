#include "platform/linux/main_thread_gtk.h"

#include <glib.h>

namespace quillora::platform::gtk {

namespace {

gboolean run_once(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); }

}  // namespace

void post_to_main_thread(std::function<void()> fn) {
    // Always queued, never run on the caller's thread (g_main_context_invoke would run it here
    // whenever it can take the context), and in the order posted.
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, owned.release(), destroy);  // GLib frees it through destroy
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace quillora::platform::gtk
