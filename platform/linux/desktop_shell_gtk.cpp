// The desktop through GIO (default applications) and GTK (the clipboard).
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/desktop_shell.h"
#include "platform/linux/main_thread_gtk.h"

namespace quillora::platform {

namespace {
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(gchar* p) const { g_free(p); }
};
}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (!uri) throw std::runtime_error(error ? error->message : "not an absolute path: " + path.string());
    return uri.get();
}

void open_with_default_application(const std::string& uri) {
    GError* raw_error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (!ok) throw std::runtime_error(error ? error->message : "no application opens " + uri);
}

std::filesystem::path documents_folder() {
    std::error_code ec;
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (documents != nullptr && *documents != '\0' && std::filesystem::is_directory(documents, ec)) return documents;
    return g_get_home_dir();
}

bool set_clipboard_text(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(G_MAXINT)) return false;  // beyond what GTK can take
    return gtk::call_on_main_thread<bool>([text] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return false;
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Every form of the text may be stored by a clipboard manager: gtk_main stores what is
        // storable when its outermost loop ends, so the copy outlives the program.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return true;
    });
}

}  // namespace quillora::platform
