/*
 * Connects the page's JavaScript to Api through posted JSON messages. user_script generates one
 * function per table entry, each posting the token, method name and arguments; handle checks such
 * a message and starts a thread, where run calls Api and resolves the call with JSON text.
 * Failures on that path go through fail, which rejects with a map the script parses back into an
 * object. The token made in the constructor ties the script to this bridge, and Api must outlive
 * the bridge.
 */
#include "app/page_bridge.h"

#include <sodium.h>

#include <exception>
#include <stdexcept>

#include "engine/foundation/log.h"
#include "platform/stack_trace.h"

namespace quillora::app {

namespace {

using Json = nlohmann::ordered_json;

// 24 random bytes become 48 hex digits, two per byte with the high half first: 0x3f gives "3f".
std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

// Writes a JavaScript parameter list, with defaults as JSON literals; for "sessions" it is: query
// = "", only_without_recap = false.
std::string parameter_list(const Api::Method& method) {
    std::string out;
    for (const auto& p : method.parameters) {
        if (!out.empty()) out += ", ";
        out += p.name;
        if (p.default_value) out += " = " + p.default_value->dump();
    }
    return out;
}

// Text of a failure map for a call refused before any method runs.
std::string refusal(const std::string& message) {
    // Uses the same three keys as describe_bridge_failure, so the page's script handles both
    // alike.
    return Json{{"message", message}, {"name", "PermissionError"}, {"stack", ""}}.dump();
}

}  // namespace

Json describe_bridge_failure(const std::exception_ptr& failure) {
    std::string message = "(no message)";
    // Rethrowing is the way to reach the exception behind the pointer; one not derived from
    // std::exception keeps the placeholder message.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    const std::string described = foundation::describe_exception(failure);  // "type: message"
    // The first colon followed by a space ends the type, so "a::B: bad: x" gives "a::B"; the
    // colons inside the type name do not match.
    const auto colon = described.find(": ");
    const std::string name = colon == std::string::npos ? described : described.substr(0, colon);
    return Json{{"message", message}, {"name", name}, {"stack", platform::current_stack_text(1) + described}};
}

PageBridge::PageBridge(Api& api, ThreadStarter start_thread)
    : api_(api), start_thread_(std::move(start_thread)), token_(random_token()) {}

std::string PageBridge::user_script(const std::string& page_origin) const {
    std::string functions;
    // The generated functions send only the arguments actually passed, because JavaScript's
    // arguments object leaves out defaults; Api::call fills those in. Names and values are
    // inserted through dump(), which yields quoted and escaped literals.
    for (const auto& m : Api::methods())
        functions += "    " + m.name + ": function (" + parameter_list(m) + ") { return call(" + Json(m.name).dump() +
                     ", Array.prototype.slice.call(arguments)); },\n";
    return "(function () {\n"
           "  'use strict';\n"
           "  if (typeof post !== 'function' || window.top !== window || location.origin !== " +
           Json(page_origin).dump() + ") return;\n"
           "  const token = " + Json(token_).dump() + ";\n"
           "  const failure = function (e) {\n"
           "    const text = e && e.message !== undefined ? e.message : String(e);\n"
           "    try { return JSON.parse(text); } catch (_) { return {message: text, name: 'Error', stack: ''}; }\n"
           "  };\n"
           "  const call = function (method, args) {\n"
           "    return post(JSON.stringify({token: token, method: method, args: args}))\n"
           "      .then(function (answer) { return JSON.parse(answer); }, function (e) { throw failure(e); });\n"
           "  };\n"
           "  const api = {\n" + functions +
           "  };\n"
           "  Object.defineProperty(window, 'quillora', {value: Object.freeze(api), enumerable: true});\n"
           "})();\n";
}

void PageBridge::handle(std::shared_ptr<platform::BridgeCall> call) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so is refused below.
    Json message = Json::parse(call->message(), nullptr, false);
    // contains() comes first because operator[] would insert a missing token as null.
    if (!message.is_object() || !message.contains("token") || message["token"] != token_) {
        foundation::_log.warning("Bridge call refused: it does not come from the window's page");
        call->reject(refusal("the bridge answers only the window's page"));
        return;
    }
    const Json name = message.value("method", Json());
    const Api::Method* method = name.is_string() ? Api::find_method(name.get<std::string>()) : nullptr;
    if (method == nullptr) {
        foundation::_log.error("Bridge call of an unknown method: %s", name.dump().c_str());
        std::lock_guard lock(unanswered_mutex_);
        unanswered_.push_back(std::move(call));
        return;
    }
    Json args = message.value("args", Json::array());
    try {
        // The thread gets its own arguments and a share of the call, while call stays usable for
        // the catch below. The method pointer refers to the static table and remains valid, but
        // this bridge must outlive the thread.
        start_thread_("bridge " + method->name, [this, method, args = std::move(args), call] { run(*method, args, call); });
    } catch (...) {
        fail(method->name, std::current_exception(), *call);
    }
}

void PageBridge::fail(const std::string& method_name, const std::exception_ptr& failure, platform::BridgeCall& call) {
    const Json described = describe_bridge_failure(failure);
    foundation::_log.error("Error while calling the bridge method %s\n%s", method_name.c_str(),
                           described["stack"].get<std::string>().c_str());
    // An exception's text may hold invalid UTF-8, on which a default dump() throws; replacing the
    // bad bytes lets the rejection still be sent.
    call.reject(described.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PageBridge::run(const Api::Method& method, const Json& args, const std::shared_ptr<platform::BridgeCall>& call) {
    std::string answer;
    try {
        // dump() stays inside the try because it throws on invalid UTF-8 in the answer, which must
        // then reject the call.
        answer = api_.call(method, args).dump();
    } catch (...) {
        fail(method.name, std::current_exception(), *call);
        return;
    }
    // Outside the try, so an exception from resolve cannot lead to a second answer through fail.
    call->resolve(answer);
}

}  // namespace quillora::app
