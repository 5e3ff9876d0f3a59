#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/process.h"
#include "tests/support/output_lines.h"

namespace quillora::testing {

// The page host program (page_host.cpp) in a window on the current DISPLAY, driven line by line:
// expressions evaluated in the page report back through the page's console, which the host writes
// to its standard output together with every console message of the page.
class PageSession {
public:
    struct Options {
        std::string scene = "idle";
        std::string language = "it";
        bool hostile = false;
        bool real_controller = false;  // the session controller as the program wires it, not the scripted one
        int width = 1180, height = 780;
    };

    explicit PageSession(const Options& options);
    ~PageSession();

    // The JSON text of a page expression's value ("EXC: ..." when it throws); none on time-out.
    std::optional<std::string> eval(const std::string& expression);
    // Evaluates until the expression is true; false when the time runs out.
    bool wait_until(const std::string& expression, std::chrono::seconds timeout = std::chrono::seconds(20));
    // Clicks a control of the page (a disabled one ignores it, as for the user); false when it is missing.
    bool click(const std::string& id);
    // Types text into a field of the page as input: the value changes and the page hears it.
    bool type(const std::string& id, const std::string& text);
    bool check(const std::string& id, bool checked);
    bool select(const std::string& id, const std::string& value);

    void command(const std::string& line);  // a raw line for the host
    bool wait_for_line(const std::string& fragment, std::chrono::seconds timeout = std::chrono::seconds(20));
    std::vector<std::string> calls();       // the controller calls the page made
    void request_close();                   // the window manager's close request on the window

    std::vector<std::string> output() const;
    int host_pid() const { return host_->pid(); }
    // Console messages of level error, and uncaught exceptions, from the page.
    std::vector<std::string> script_errors() const;

private:
    std::optional<common::Child> host_;
    std::optional<OutputLines> output_;
    int next_id_ = 0;
};

}  // namespace quillora::testing
