// A clipboard manager for tests, on the current DISPLAY: it owns CLIPBOARD_MANAGER, and when a program
// that ends asks it to SAVE_TARGETS it takes the clipboard's text and goes on offering it as the
// clipboard's owner. Prints "ready" once it owns the selection and "saved <text>" for each save.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};

gboolean take_clipboard(gpointer data) {
    std::unique_ptr<std::string> text(static_cast<std::string*>(data));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(), static_cast<gint>(text->size()));
    std::printf("saved %s\n", text->c_str());
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

// GTK answers SAVE_TARGETS by itself without a word to the widget, so the request is taken here,
// before GTK's own handling.
gboolean on_selection_request(GtkWidget* widget, GdkEventSelection* request, gpointer) {
    if (request->target != gdk_atom_intern_static_string("SAVE_TARGETS")) return FALSE;
    // The program waits for the answer and serves the read meanwhile.
    std::unique_ptr<gchar, GFree> text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    gdk_selection_send_notify_for_display(gtk_widget_get_display(widget), request->requestor, request->selection,
                                          request->target, request->property, request->time);
    // Owned only after the answer, when the program is done with its clipboard.
    if (text) g_idle_add(take_clipboard, new std::string(text.get()));
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* owner = gtk_invisible_new();
    gtk_widget_realize(owner);
    const GdkAtom manager = gdk_atom_intern_static_string("CLIPBOARD_MANAGER");
    g_signal_connect(owner, "selection-request-event", G_CALLBACK(on_selection_request), nullptr);
    if (!gtk_selection_owner_set(owner, manager, GDK_CURRENT_TIME)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
