/*
 * Holds the table of methods the page can call by name and runs one of them with the page's JSON
 * arguments. A caller looks up an entry with find_method and passes it to call, which checks the
 * argument count, fills in defaults and invokes the entry's function. That function converts
 * arguments where needed and forwards to the controller or to a desktop action of Api. The table
 * is built once and never changes, so threads share it without a lock.
 */
#include "app/api.h"

#include "app/bridge_arguments.h"

namespace quillora::app {

namespace {

using Json = Api::Json;
using Args = std::vector<Json>;

Api::Method method(std::string name, std::vector<Api::Parameter> parameters,
                   std::function<Json(Api&, const Args&)> run) {
    return {std::move(name), std::move(parameters), std::move(run)};
}

// An empty default_value is what marks a parameter as required; call counts these to find the
// fewest arguments it accepts.
Api::Parameter required(std::string name) { return {std::move(name), std::nullopt}; }
Api::Parameter optional(std::string name, Json default_value) { return {std::move(name), std::move(default_value)}; }

// Each function reads its arguments by index, so the indexes must match the parameter list beside
// it. Parameters with a default must follow the required ones, since call fills missing values at
// the end of the list.
std::vector<Api::Method> make_methods() {
    return {
        method("state", {}, [](Api& api, const Args&) { return api.controller().snapshot(); }),
        method("devices", {}, [](Api& api, const Args&) { return api.controller().devices(); }),
        method("start", {required("mic"), required("video"), required("monitor")},
               [](Api& api, const Args& a) {
                   // Both conversions run before the controller's start is reached, so a bad
                   // monitor number throws and nothing starts. Any non-empty text counts as true
                   // here, even "false".
                   const bool video = truth_value(a[1]);
                   const long long monitor = monitor_number(a[2]);
                   return api.controller().start(a[0], video, monitor);
               }),
        method("pause", {}, [](Api& api, const Args&) { return api.controller().toggle_pause(); }),
        method("stop", {}, [](Api& api, const Args&) { return api.controller().stop(); }),
        method("decide", {required("choice")}, [](Api& api, const Args& a) { return api.controller().decide(a[0]); }),
        method("ack", {},
               [](Api& api, const Args&) {
                   // ack returns nothing, so the page gets a fixed true as its answer.
                   api.controller().ack();
                   return Json(true);
               }),
        method("retry_save", {}, [](Api& api, const Args&) { return api.controller().retry_save(); }),
        method("sessions", {optional("query", ""), optional("only_without_recap", false)},
               [](Api& api, const Args& a) { return api.controller().sessions(a[0], truth_value(a[1])); }),
        method("session", {required("ts")}, [](Api& api, const Args& a) { return api.controller().session_detail(a[0]); }),
        method("generate_recap", {required("ts")},
               [](Api& api, const Args& a) { return api.controller().generate_recap(a[0]); }),
        method("save_recap", {required("ts"), required("title"), required("body")},
               [](Api& api, const Args& a) {
                   const std::string title = text_argument(a[1]);
                   const std::string body = text_argument(a[2]);
                   return api.controller().save_recap(a[0], title, body);
               }),
        method("restore_recap", {required("ts")},
               [](Api& api, const Args& a) { return api.controller().restore_recap(a[0]); }),
        method("delete_session", {required("ts")},
               [](Api& api, const Args& a) { return api.controller().delete_session(a[0]); }),
        method("free_space", {}, [](Api& api, const Args&) { return api.controller().free_space(); }),
        method("archive_size", {}, [](Api& api, const Args&) { return api.controller().archive_size(); }),
        method("open_media", {required("ts"), required("kind")},
               [](Api& api, const Args& a) { return Json(api.open_media(a[0], a[1])); }),
        method("open_folder", {required("which")}, [](Api& api, const Args& a) { return Json(api.open_folder(a[0])); }),
        method("open_link", {required("url")}, [](Api& api, const Args& a) { return Json(api.open_link(a[0])); }),
        method("copy_text", {required("text")}, [](Api& api, const Args& a) { return Json(api.copy_text(a[0])); }),
        method("save_recap_file", {required("ts")},
               [](Api& api, const Args& a) {
                   // The page gets the written path as text, or false when no file was written.
                   const auto saved = api.save_recap_file(a[0]);
                   return saved ? Json(saved->string()) : Json(false);
               }),
        method("settings", {}, [](Api& api, const Args&) { return api.controller().settings(); }),
        method("save_settings", {required("data")},
               [](Api& api, const Args& a) { return api.controller().save_settings(map_argument(a[0])); }),
        method("save_api_key", {required("key")}, [](Api& api, const Args& a) { return api.controller().save_api_key(a[0]); }),
        method("test_api_key", {optional("key", "")},
               [](Api& api, const Args& a) { return api.controller().test_api_key(a[0]); }),
        method("test_cloud", {required("cloud")},
               [](Api& api, const Args& a) { return api.controller().test_cloud(map_argument(a[0])); }),
    };
}

}  // namespace

const std::vector<Api::Method>& Api::methods() {
    // Built on the first call; the language ensures that threads arriving together see one
    // finished table. Pointers handed out by find_method stay valid because the table is never
    // modified.
    static const std::vector<Method> table = make_methods();
    return table;
}

const Api::Method* Api::find_method(std::string_view name) {
    for (const auto& m : methods())
        if (m.name == name) return &m;
    return nullptr;
}

Json Api::call(const Method& method, const Json& args) {
    if (!args.is_array()) throw BridgeArgumentError(method.name + "() takes its arguments as a list");
    const auto& params = method.parameters;
    std::size_t required_count = 0;
    for (const auto& p : params)
        if (!p.default_value) ++required_count;
    // For "sessions" the bounds are 0 and 2, so three arguments give "sessions() takes 0 to 2
    // arguments but 3 were given"; for "start" both bounds are 3 and the text names one number.
    if (args.size() < required_count || args.size() > params.size())
        throw BridgeArgumentError(method.name + "() takes " + std::to_string(required_count) +
                                  (required_count == params.size() ? "" : " to " + std::to_string(params.size())) +
                                  " arguments but " + std::to_string(args.size()) + " were given");
    Args filled(args.begin(), args.end());
    // Calling "sessions" with one argument starts at i = 1 and appends false for
    // only_without_recap. The dereference relies on the count check above and on required
    // parameters coming first, so that each missing one has a default.
    for (std::size_t i = filled.size(); i < params.size(); ++i) filled.push_back(*params[i].default_value);
    return method.run(*this, filled);
}

}  // namespace quillora::app
