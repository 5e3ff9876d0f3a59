#pragma once

// How the page's bridge calls travel in a WebKitGTK web view. A call is a plain script message
// "<id> <text>"; its answer goes back as a script run in the page that settles the call of that id.
// No WebKit reply object is kept while a call runs, so nothing of WebKit's can be let go or answered
// for us before the real answer comes, and an answer only ever reaches the call of its id.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform::webkit_bridge {

// The user script for the top frame: in a document of page_origin it runs bridge_script with
// `post(text)` in scope, which sends "<id> <text>" on channel and returns a Promise settled by the
// answer of that id. Ids hold a random part per document, so an answer meant for a document that has
// since been left settles nothing in the next one.
std::string transport_script(const std::string& channel, const std::string& page_origin,
                             const std::string& bridge_script);

struct PostedCall {
    std::string id;
    std::string text;
};

// Whether uri is a document of page_origin ("scheme://host:port"): the origin itself or a path under
// it, never an origin that merely starts the same (a longer port, a host that goes on).
bool is_page_of_origin(std::string_view uri, std::string_view page_origin);

// Splits a posted message; none when it does not start with a well-formed id and a space.
std::optional<PostedCall> parse_posted(std::string_view message);

struct Answer {
    std::string id;
    bool ok = true;     // true: the promise resolves with text; false: it rejects with Error(text)
    std::string text;
};

// The failure map of a call that fails in the transport itself: {"message", "name", "stack"} as JSON.
std::string failure_text(const std::string& message, const std::string& name = "Error");

// The script that settles these calls in the page; does nothing in a page without the transport.
std::string answer_script(const std::vector<Answer>& answers);

// The answers of the page's calls, taken from any thread and run in the page together, in one script
// per turn of the window's event loop (a busy loop answers many calls at once). Made with make_shared.
class AnswerQueue : public std::enable_shared_from_this<AnswerQueue> {
public:
    using RunScript = std::function<void(const std::string&)>;  // called on the event thread

    explicit AnswerQueue(RunScript run_script);
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;

    // Any thread.
    void add(Answer answer);
    // Event thread: answers from now on go nowhere (the window is gone).
    void detach();

private:
    void flush();  // event thread

    RunScript run_script_;
    std::mutex mutex_;              // guards pending_; never held while the script runs
    std::vector<Answer> pending_;
};

}  // namespace quillora::platform::webkit_bridge
