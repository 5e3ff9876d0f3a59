/*
 * Builds the scripts that carry calls between page and program, and batches the answers. The
 * page's post() sends an id and a text, parse_posted splits them, and the answer comes back
 * through AnswerQueue, whose flush turns the whole batch into one answer_script run on the event
 * thread. The id made in the page is the only link between a call and its answer, so it must
 * travel back unchanged.
 */
#include "platform/linux/bridge_transport_webkit.h"

#include <nlohmann/json.hpp>

#include "platform/linux/main_thread_gtk.h"

namespace quillora::platform::webkit_bridge {

namespace {

using Json = nlohmann::json;

// The page's entry point for answers: a property of the window that page scripts can neither replace
// nor list. It settles only calls still waiting in its own document.
constexpr const char* SETTLE = "__quilloraSettle";

// Ample for the ids made by transport_script: two 32-bit words of at most 7 base-36 digits each, a
// dot and a counter, so 26 characters even with a counter of 2^53.
constexpr std::size_t MAX_ID_LENGTH = 64;

// A JavaScript literal of text: JSON with every non-ASCII character escaped, so that no line
// separator or broken UTF-8 can end the script early.
std::string js_literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace

std::string transport_script(const std::string& channel, const std::string& page_origin,
                             const std::string& bridge_script) {
    // bridge_script is pasted inside the function so that it can see post, which stays hidden from
    // other page scripts. A call enters waiting before it is sent, so that its answer finds it,
    // and leaves again if sending throws.
    return "(function () {\n"
           "  'use strict';\n"
           "  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[" +
           js_literal(channel) +
           "];\n"
           "  if (!channel || window.top !== window || location.origin !== " + js_literal(page_origin) + ") return;\n"
           "  const send = channel.postMessage.bind(channel);\n"
           "  const waiting = new Map();\n"
           "  const words = crypto.getRandomValues(new Uint32Array(2));\n"
           "  const documentKey = words[0].toString(36) + words[1].toString(36);\n"
           "  let last = 0;\n"
           "  Object.defineProperty(window, " + js_literal(SETTLE) + ", {value: function (answers) {\n"
           "    for (const answer of answers) {\n"
           "      const call = waiting.get(answer[0]);\n"
           "      if (!call) continue;\n"
           "      waiting.delete(answer[0]);\n"
           "      if (answer[1]) call.resolve(answer[2]); else call.reject(new Error(answer[2]));\n"
           "    }\n"
           "  }});\n"
           "  const post = function (text) {\n"
           "    const id = documentKey + '.' + (++last).toString(36);\n"
           "    return new Promise(function (resolve, reject) {\n"
           "      waiting.set(id, {resolve: resolve, reject: reject});\n"
           "      try { send(id + ' ' + text); } catch (e) { waiting.delete(id); reject(e); }\n"
           "    });\n"
           "  };\n" +
           bridge_script +
           "\n})();\n";
}

bool is_page_of_origin(std::string_view uri, std::string_view page_origin) {
    return uri.starts_with(page_origin) && (uri.size() == page_origin.size() || uri[page_origin.size()] == '/');
}

// Splits at the first space only, so the text may hold spaces or be empty: "k3.1 a b" gives id
// "k3.1" and text "a b". Capitals are refused, as toString(36) yields only digits and lower-case
// letters.
std::optional<PostedCall> parse_posted(std::string_view message) {
    const auto space = message.find(' ');
    if (space == std::string_view::npos || space == 0 || space > MAX_ID_LENGTH) return std::nullopt;
    const std::string_view id = message.substr(0, space);
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.')) return std::nullopt;
    return PostedCall{std::string(id), std::string(message.substr(space + 1))};
}

// Broken UTF-8 is replaced rather than thrown on, so reporting a failure does not itself fail on a
// bad message.
std::string failure_text(const std::string& message, const std::string& name) {
    return Json{{"message", message}, {"name", name}, {"stack", ""}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Each answer becomes [id, ok, text], in the order the page's settle function reads by index. The
// closing void 0 gives the script an undefined value, so there is no result to convert.
std::string answer_script(const std::vector<Answer>& answers) {
    Json list = Json::array();
    for (const auto& a : answers) list.push_back(Json::array({a.id, a.ok, a.text}));
    const std::string settle = "window[" + js_literal(SETTLE) + "]";
    return "typeof " + settle + " === 'function' && " + settle + "(" + js_literal(list) + "); void 0;";
}

AnswerQueue::AnswerQueue(RunScript run_script) : run_script_(std::move(run_script)) {}

void AnswerQueue::add(Answer answer) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // Only the add that finds the queue empty posts a flush: three adds before it runs make
        // one post and one script. The posted closure holds a shared pointer, which keeps the
        // queue alive until then.
        first = pending_.empty();
        pending_.push_back(std::move(answer));
    }
    // One flush per batch: answers added before it runs go with it.
    if (first) gtk::post_to_main_thread([self = shared_from_this()] { self->flush(); });
}

void AnswerQueue::flush() {
    std::vector<Answer> answers;
    {
        std::lock_guard lock(mutex_);
        // The swap leaves pending_ empty, so an answer added while the script runs posts a flush
        // of its own.
        answers.swap(pending_);
    }
    if (!answers.empty() && run_script_) run_script_(answer_script(answers));
}

// Takes no lock because run_script_ is used only on the event thread; a flush already posted then
// still empties the queue but runs nothing.
void AnswerQueue::detach() { run_script_ = nullptr; }

}  // namespace quillora::platform::webkit_bridge
