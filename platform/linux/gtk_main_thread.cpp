#include "platform/linux/gtk_main_thread.h"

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
    // Ownership passes to GLib, which frees it through destroy once the callback has run.
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, owned.release(), destroy);
}

}  // namespace quillora::platform::gtk
