// The window on GTK 3 with a WebKitGTK web view; the page bridge over a script message channel whose
// calls are answered later, from any thread, by a script run in the page (bridge_transport_webkit.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <stdexcept>

#include "platform/linux/bridge_transport_webkit.h"
#include "platform/desktop_shell.h"
#include "platform/linux/main_thread_gtk.h"
#include "platform/window_host.h"

namespace quillora::platform {

namespace {

// What GTK can take as a window size or position.
constexpr long long MAX_WINDOW_EXTENT = 32767;

// A page whose process ends again this soon after it was loaded anew is loaded after a pause that
// doubles each time up to the longest, so that a page that cannot run does not keep a processor busy.
constexpr gint64 STEADY_PAGE_US = 60 * G_USEC_PER_SEC;
constexpr guint FIRST_RELOAD_PAUSE_MS = 1000;
constexpr guint LONGEST_RELOAD_PAUSE_MS = 30000;

const char* termination_cause(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended by the program";
    }
    return "unknown cause";
}

// "http://127.0.0.1:42001" -> "http://127.0.0.1".
std::string origin_without_port(const std::string& origin) {
    const auto host_start = origin.find("://");
    const auto colon = origin.rfind(':');
    return colon != std::string::npos && host_start != std::string::npos && colon > host_start + 2
               ? origin.substr(0, colon)
               : origin;
}

int clamp_extent(long long value, long long low) { return static_cast<int>(std::clamp(value, low, MAX_WINDOW_EXTENT)); }

template <class T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// A call is answered at most once; its answer joins the others on their way to the page.
class WebKitBridgeCall final : public BridgeCall {
public:
    WebKitBridgeCall(std::shared_ptr<webkit_bridge::AnswerQueue> answers, webkit_bridge::PostedCall posted)
        : answers_(std::move(answers)), posted_(std::move(posted)) {}

    const std::string& message() const override { return posted_.text; }
    void resolve(const std::string& json) override { answer(true, json); }
    void reject(const std::string& json) override { answer(false, json); }

private:
    void answer(bool ok, const std::string& json) {
        if (answered_.exchange(true)) return;
        answers_->add({posted_.id, ok, json});
    }

    std::shared_ptr<webkit_bridge::AnswerQueue> answers_;
    webkit_bridge::PostedCall posted_;
    std::atomic<bool> answered_{false};
};

class WebKitWindowHost final : public WindowHost {
public:
    WebKitWindowHost(WindowOptions window, WebViewOptions view, WindowEvents events)
        : window_options_(std::move(window)),
          view_options_(std::move(view)),
          events_(std::move(events)),
          answers_(std::make_shared<webkit_bridge::AnswerQueue>([this](const std::string& script) {
              // Answers carry the program's data: they go into our own page only.
              if (view_ != nullptr && is_own_page(webkit_web_view_get_uri(view_))) evaluate(script);
          })) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* w = GTK_WINDOW(window_);
        gtk_window_set_title(w, window_options_.title.c_str());
        gtk_widget_set_size_request(window_, window_options_.min_width, window_options_.min_height);
        gtk_window_set_default_size(w, clamp_extent(window_options_.width, window_options_.min_width),
                                    clamp_extent(window_options_.height, window_options_.min_height));
        if (window_options_.x && window_options_.y)
            gtk_window_move(w, clamp_extent(*window_options_.x, -MAX_WINDOW_EXTENT),
                            clamp_extent(*window_options_.y, -MAX_WINDOW_EXTENT));
        gdk_rgba_parse(&background_, window_options_.background.c_str());
        GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        const std::string rule = "window { background-color: " + window_options_.background + "; }";
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    }

    ~WebKitWindowHost() override {
        answers_->detach();
        if (reload_source_ != 0) g_source_remove(reload_source_);
    }

    void run_script(const std::string& script) override {
        gtk::post_to_main_thread([this, script] { evaluate(script); });
    }

    std::optional<std::filesystem::path> ask_save_path(const std::string& suggested_name,
                                                       const std::string& filter_label,
                                                       const std::string& filter_pattern) override {
        auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
        using SavePromise = std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>;
        auto answer = chosen->get_future();
        gtk::post_to_main_thread([this, chosen, suggested_name, filter_label, filter_pattern] {
            if (closed_) {
                chosen->set_value(std::nullopt);
                return;
            }
            GtkWidget* dialog = gtk_file_chooser_dialog_new(
                window_options_.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            // Not the program's working folder, which the user never chose.
            gtk_file_chooser_set_current_folder(chooser, documents_folder().c_str());
            gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
            GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it over
            gtk_file_filter_set_name(filter, filter_label.c_str());
            gtk_file_filter_add_pattern(filter, filter_pattern.c_str());
            gtk_file_chooser_add_filter(chooser, filter);
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            // The promise travels with the dialog and is kept until its answer.
            auto pending = std::make_unique<SavePromise>(chosen);
            g_signal_connect_data(dialog, "response", G_CALLBACK(on_save_response), pending.release(),
                                  [](gpointer data, GClosure*) { std::unique_ptr<SavePromise>(static_cast<SavePromise*>(data)); },
                                  GConnectFlags(0));
            gtk_widget_show(dialog);
        });
        return answer.get();
    }

    void run() override {
        GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", view_options_.data_dir.c_str(), "base-cache-directory",
            view_options_.cache_dir.c_str(), nullptr));
        GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        const std::string signal = "script-message-received::" + view_options_.bridge_name;
        g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_bridge_message), this);
        if (!webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                         view_options_.bridge_name.c_str()))
            throw std::runtime_error("the page bridge could not be registered");
        // WebKit's URL patterns name no port: the script itself checks the whole origin.
        const std::string pattern = origin_without_port(view_options_.page_origin) + "/*";
        const gchar* allow[] = {pattern.c_str(), nullptr};
        const std::string source = webkit_bridge::transport_script(
            view_options_.bridge_name, view_options_.page_origin, view_options_.bridge_script);
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "user-content-manager", content.get(), nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        // The page is a plain document: drawn without the GL compositor it looks the same, and the web
        // process keeps about 80 MB less (measured under Xvfb, where GL is software).
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_web_view_set_background_color(view_, &background_);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, view_options_.page_url.c_str());
        gtk_main();
    }

private:
    // Event thread.
    void evaluate(const std::string& script) {
        if (view_ == nullptr || closed_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Event thread.
    void reload_page() {
        if (reload_source_ != 0) {
            g_source_remove(reload_source_);
            reload_source_ = 0;
        }
        if (view_ == nullptr || closed_) return;
        reloaded_at_ = g_get_monotonic_time();
        webkit_web_view_load_uri(view_, view_options_.page_url.c_str());
    }

    bool is_own_page(const char* uri) const {
        return uri != nullptr && webkit_bridge::is_page_of_origin(uri, view_options_.page_origin);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        bool close = true;
        try {
            close = !host->events_.closing || host->events_.closing();
        } catch (...) {
            close = false;
        }
        // The user is kept here while the page is gone: the page that tells why, and that ends the
        // session, is wanted now rather than after its pause.
        if (!close && host->reload_source_ != 0) host->reload_page();
        return close ? FALSE : TRUE;
    }

    // The page's process is gone, and with it the page: load it again in a new one, which then asks
    // the program for the state of the session that went on meanwhile.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        if (host->closed_) return;
        try {
            if (host->events_.page_process_ended) host->events_.page_process_ended(termination_cause(reason));
        } catch (...) {
        }
        const bool soon_after_reload =
            host->reloaded_at_ != 0 && g_get_monotonic_time() - host->reloaded_at_ < STEADY_PAGE_US;
        host->reload_pause_ms_ =
            soon_after_reload
                ? std::clamp(host->reload_pause_ms_ * 2, FIRST_RELOAD_PAUSE_MS, LONGEST_RELOAD_PAUSE_MS)
                : 0;
        // Not from inside WebKit's own notice.
        if (host->reload_source_ == 0)
            host->reload_source_ = g_timeout_add(host->reload_pause_ms_, on_reload_due, host);
    }

    static gboolean on_reload_due(gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        host->reload_source_ = 0;
        host->reload_page();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        try {
            if ((width != host->width_ || height != host->height_) && host->events_.resized)
                host->events_.resized(width, height);
            if ((x != host->x_ || y != host->y_) && host->events_.moved) host->events_.moved(x, y);
        } catch (...) {
        }
        host->width_ = width;
        host->height_ = height;
        host->x_ = x;
        host->y_ = y;
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        host->closed_ = true;
        host->view_ = nullptr;
        gtk_main_quit();
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view u(uri ? uri : "");
        const bool blank = u == "about:blank" || u == "about:srcdoc";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (blank || host->is_own_page(uri))) return FALSE;
        webkit_policy_decision_ignore(decision);
        try {
            if (host->events_.navigation_refused) host->events_.navigation_refused(std::string(u));
        } catch (...) {
        }
        return TRUE;
    }

    static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        auto* host = static_cast<WebKitWindowHost*>(self);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;  // not from our transport: there is no call to answer
        std::unique_ptr<char, GFree> text(jsc_value_to_string(value));
        auto posted = webkit_bridge::parse_posted(text ? text.get() : "");
        if (!posted) return;
        auto call = std::make_shared<WebKitBridgeCall>(host->answers_, std::move(*posted));
        if (host->view_ == nullptr || !host->is_own_page(webkit_web_view_get_uri(host->view_)) ||
            !host->events_.bridge_call) {
            call->reject(webkit_bridge::failure_text("the bridge answers only the window's page", "PermissionError"));
            return;
        }
        try {
            host->events_.bridge_call(call);
        } catch (const std::exception& e) {
            call->reject(webkit_bridge::failure_text(e.what()));
        } catch (...) {
            call->reject(webkit_bridge::failure_text("the call could not be handled"));
        }
    }

    static void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
        auto& chosen = *static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(data);
        std::optional<std::filesystem::path> path;
        if (response == GTK_RESPONSE_ACCEPT) {
            std::unique_ptr<char, GFree> name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (name) path = std::filesystem::path(name.get());
        }
        try {
            chosen->set_value(path);
        } catch (const std::future_error&) {
        }
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    WindowOptions window_options_;
    WebViewOptions view_options_;
    WindowEvents events_;
    std::shared_ptr<webkit_bridge::AnswerQueue> answers_;  // shared with the calls still running
    GdkRGBA background_{};
    GtkWidget* window_ = nullptr;     // owned by GTK until destroyed
    WebKitWebView* view_ = nullptr;   // owned by the window
    bool closed_ = false;             // event thread only
    // The reload of a page whose process ended, while it waits; when the page was last loaded anew,
    // and the pause before the next such load. Event thread only.
    guint reload_source_ = 0;
    gint64 reloaded_at_ = 0;
    guint reload_pause_ms_ = 0;
    int width_ = -1, height_ = -1, x_ = INT_MIN, y_ = INT_MIN;  // last reported, event thread only
};

}  // namespace

void open_window_toolkit(const std::string& application_id) {
    // The program's identity on the desktop: WM_CLASS on X11, the application id on Wayland.
    g_set_prgname(application_id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display for the window");
}

std::unique_ptr<WindowHost> create_window_host(WindowOptions window, WebViewOptions view, WindowEvents events) {
    return std::make_unique<WebKitWindowHost>(std::move(window), std::move(view), std::move(events));
}

}  // namespace quillora::platform
