#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session_operations.h"
#include "platform/window_host.h"

namespace quillora::app {

// The link prefixes open_link accepts, compared case-sensitively on the leading characters.
inline constexpr std::array<std::string_view, 4> _ALLOWED_LINK_PREFIXES = {
    "https://platform.openai.com/",
    "https://www.brenvale.com/",
    "https://app.koofr.net/",
    "https://www.gyan.dev/ffmpeg/",
};

// Puts text on the desktop clipboard; the answer of the clipboard.
bool _copy_to_clipboard(const std::string& text);

// The page bridge: the 25 methods the page calls by name, each forwarding to one controller
// operation (after the argument conversions of bridge_arguments.h) or doing a desktop action.
// Holds no lock: its two fields are set before the page can call. Methods may run on many threads
// at once; a failure is thrown to the caller (the page's call then fails).
class Api {
public:
    using Json = nlohmann::ordered_json;

    struct Parameter {
        std::string name;
        std::optional<Json> default_value;  // none: the page must give it
    };
    struct Method {
        std::string name;
        std::vector<Parameter> parameters;
        std::function<Json(Api&, const std::vector<Json>&)> run;  // arguments complete, defaults filled
    };

    explicit Api(SessionOperations& ctl) : _ctl(ctl) {}

    // The methods in the order of the class.
    static const std::vector<Method>& methods();
    static const Method* find_method(std::string_view name);  // nullptr for an unknown name

    // Runs a known method with the page's arguments (a JSON list, by position). Throws
    // BridgeArgumentError when args is no list, has fewer entries than the parameters without a
    // default or more than all parameters; otherwise whatever the method throws.
    Json call(const Method& method, const Json& args);

    // Set once by the start-up right after the window exists.
    void set_window(platform::WindowHost* window) { _window.store(window); }

    // Desktop actions: each answers true or false and throws what the desktop refuses, but for the
    // recap export, which answers the file it wrote (so that the page can say where), or none.
    bool open_media(const Json& ts, const Json& kind);
    bool open_folder(const Json& which);
    bool open_link(const Json& url);
    bool copy_text(const Json& text);
    std::optional<std::filesystem::path> save_recap_file(const Json& ts);

    SessionOperations& controller() { return _ctl; }

private:
    SessionOperations& _ctl;
    std::atomic<platform::WindowHost*> _window{nullptr};
};

}  // namespace quillora::app
